// Wires the page together: the token field, the upload form, the layer list and the map.
import * as api from './api.js';
import {createLayerList} from './layers.js';
import {createMap} from './map.js';
import {setupUpload} from './upload.js';

const byId = (id) => document.getElementById(id);

const map = createMap({element: byId('map'), notice: byId('map-notice')});
const layers = createLayerList({
  list: byId('layers'),
  status: byId('layers-status'),
  onSelect: (collection) => map.show(collection),
  onListed: (collection) => map.reload(collection),
});

setupUpload({
  form: byId('upload-form'),
  layerInput: byId('layer-name'),
  fileInput: byId('file'),
  idFieldInput: byId('id-field'),
  sridInput: byId('srid'),
  sourceLayerRow: byId('source-layer-row'),
  sourceLayerSelect: byId('source-layer'),
  dropZone: byId('drop-zone'),
  progress: byId('progress'),
  result: byId('result'),
  onDone: () => layers.refresh(),
});

const tokenInput = byId('token');
tokenInput.value = api.token();
tokenInput.addEventListener('input', () => api.setToken(tokenInput.value.trim()));
byId('token-form').addEventListener('submit', (event) => {
  event.preventDefault();
  layers.refresh();
});
tokenInput.addEventListener('change', () => layers.refresh());
byId('refresh').addEventListener('click', () => layers.refresh());

layers.refresh();
