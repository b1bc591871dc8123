// The upload form: layer name, file (chooser or drag and drop), idField, SRID. Shows the bytes
// sent in the progress bar, then "writing…" until the service answers, then the count or the
// service's error text. Calls `onDone(layer)` after every answer, success or not.
import * as api from './api.js';

export function setupUpload(
    {form, layerInput, fileInput, idFieldInput, sridInput, dropZone, progress, result, onDone}) {
  const show = (text, kind) => {
    result.textContent = text;
    result.className = kind ?? '';
  };

  const chooseFile = (file) => {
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
    const upload = {layer, file, idField: idFieldInput.value.trim(), srid: sridInput.value.trim()};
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
      show(error.message, 'error');
    } finally {
      progress.value = progress.max;
      button.disabled = false;
      onDone(layer);
    }
  });
}
