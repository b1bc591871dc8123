// The upload form: layer name, file (chooser or drag and drop), idField, SRID, and the source
// layer once the service has said that the file holds several. Shows the bytes sent in the
// progress bar, then "writing…" until the service answers, then the count or the service's error
// text. Calls `onDone(layer)` after every answer, success or not.
import * as api from './api.js';

// A quoted name's text: JSON escapes decoded, anything else kept as sent.
const unquote = (text) => {
  try {
    return JSON.parse(`"${text}"`);
  } catch {
    return text;
  }
};

// The layer names of the service's answer to a file of several layers sent without sourceLayer
// ('… choose one with sourceLayer ("a", "b")'); null for any other error.
export function layersToChooseFrom(message) {
  const list = /choose one with sourceLayer \((.*)\)$/.exec(message);
  if (!list) return null;
  const names = [...list[1].matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((m) => unquote(m[1]));
  return names.length > 0 ? names : null;
}

export function setupUpload({
  form, layerInput, fileInput, idFieldInput, sridInput, sourceLayerRow, sourceLayerSelect,
  dropZone, progress, result, onDone,
}) {
  const show = (text, kind) => {
    result.textContent = text;
    result.className = kind ?? '';
  };

  // A new file starts without a source layer; the service asks for one when it needs it.
  const askForSourceLayer = (names) => {
    sourceLayerSelect.replaceChildren(...(names ?? []).map((name) => new Option(name, name)));
    sourceLayerRow.hidden = !names;
  };

  const chooseFile = (file) => {
    askForSourceLayer(null);
    // A layer named after the file, unless the user named one already.
    if (file && !layerInput.value.trim()) layerInput.value = file.name.replace(/\.[^.]*$/, '');
  };
  fileInput.addEventListener('change', () => chooseFile(fileInput.files[0]));

  dropZone.addEventListener('dragover', (event) => {
    event.preventDefault();
    dropZone.classList.add('over');
  });
  dropZone.addEventListener('dragleave', () => dropZone.classList.remove('over'));
  dropZone.addEventListener('drop', (event) => {
    event.preventDefault();
    dropZone.classList.remove('over');
    if (event.dataTransfer.files.length === 0) return;
    fileInput.files = event.dataTransfer.files;
    chooseFile(fileInput.files[0]);
  });

  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    const layer = layerInput.value.trim();
    const file = fileInput.files[0];
    if (!layer) return show('Name the layer first.', 'error');
    if (!file) return show('Choose a file first.', 'error');

    const button = form.querySelector('button[type=submit]');
    button.disabled = true;
    progress.max = Math.max(file.size, 1);
    progress.value = 0;
    show(`Sending ${file.name}…`, 'busy');
    const upload = {
      layer,
      file,
      idField: idFieldInput.value.trim(),
      srid: sridInput.value.trim(),
      sourceLayer: sourceLayerRow.hidden ? '' : sourceLayerSelect.value,
    };
    try {
      const reply = await api.uploadFile(upload, {
        onProgress: (sent, total) => {
          progress.max = total;
          progress.value = sent;
        },
        onSent: () => {
          progress.value = progress.max;
          show('Writing…', 'busy');
        },
      });
      const count = reply.upserted;
      show(`${count} feature${count === 1 ? '' : 's'} upserted into ${layer}.`, 'ok');
    } catch (error) {
      const names = layersToChooseFrom(error.message);
      if (names) {
        askForSourceLayer(names);
        show(`${file.name} holds several layers: choose one and upload again.`, 'error');
      } else {
        show(error.message, 'error');
      }
    } finally {
      progress.value = progress.max;
      button.disabled = false;
      onDone(layer);
    }
  });
}
