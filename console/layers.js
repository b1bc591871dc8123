// The list of layers: each with its extent and its columns and their types, a button that shows
// it on the map and one that deletes it after a confirmation.
import * as api from './api.js';
import {el} from './dom.js';

// A readable type for one property of a layer's JSON Schema.
export function describeColumn(property) {
  if (property['x-ogc-role'] === 'primary-geometry') return 'geometry';
  const types = [property.type ?? 'any'].flat();
  let text = types.join(' or ');
  if (types.includes('object') || types.includes('array')) text = `json (${text})`;
  if (property.format) text += ` (${property.format})`;
  if (property['x-ogc-role'] === 'id') text += ', id';
  return text;
}

const round = (value) => Number(value.toFixed(5));

function describeExtent(collection) {
  const box = collection.extent?.spatial?.bbox?.[0];
  if (!box) return 'no features';
  const [minx, miny, maxx, maxy] = box.map(round);
  return `${minx}, ${miny} … ${maxx}, ${maxy}`;
}

function columnRow([name, property]) {
  return el('tr', {}, el('th', {scope: 'row'}, name), el('td', {}, describeColumn(property)));
}

function columnTable(schema) {
  const rows = Object.entries(schema.properties ?? {}).map(columnRow);
  return el('table', {class: 'columns'}, el('tbody', {}, ...rows));
}

function button(label, className, onclick) {
  return el('button', {type: 'button', class: className, onclick}, label);
}

// `onSelect(collection)` runs when the user picks a layer; `onListed(collection)` after every
// refresh with the picked layer as listed now, or null when it is gone.
export function createLayerList({list, status, onSelect, onListed}) {
  let selected = null;
  let generation = 0;

  const item = (collection, schema) => {
    const name = collection.id;
    const show = button(collection.title ?? name, 'layer-name', () => select(collection));
    show.title = 'Show on the map';
    const remove = button('Delete', 'small danger', () => removeLayer(name));
    const columns =
        schema instanceof Error ? el('p', {class: 'error'}, schema.message) : columnTable(schema);
    const head = el('div', {class: 'layer-head'}, show, remove);
    const extent = el('div', {class: 'extent'}, describeExtent(collection));
    return el('li', {'data-testid': 'layer-item', 'data-layer': name}, head, extent, columns);
  };

  const mark = () => {
    for (const node of list.children) {
      const on = node.dataset.layer === selected;
      node.classList.toggle('selected', on);
      node.querySelector('.layer-name').setAttribute('aria-pressed', String(on));
    }
  };

  const select = (collection) => {
    selected = collection.id;
    mark();
    onSelect(collection);
  };

  const removeLayer = async (name) => {
    if (!window.confirm(`Delete the layer "${name}" with all its features?`)) return;
    try {
      await api.deleteLayer(name);
      status.textContent = `Deleted ${name}.`;
      status.className = 'status';
    } catch (error) {
      status.textContent = error.message;
      status.className = 'status error';
    }
    await refresh();
  };

  async function refresh() {
    const mine = ++generation;
    status.textContent = 'Loading…';
    status.className = 'status';
    try {
      const collections = await api.listCollections();
      const schemas =
          await Promise.all(collections.map((c) => api.layerSchema(c.id).catch((error) => error)));
      if (mine !== generation) return;
      list.replaceChildren(...collections.map((c, i) => item(c, schemas[i])));
      status.textContent = collections.length ? '' : 'No layers yet.';
      const current = collections.find((c) => c.id === selected) ?? null;
      if (current === null) selected = null;
      mark();
      onListed(current);
    } catch (error) {
      if (mine !== generation) return;
      status.textContent = `Could not list the layers: ${error.message}`;
      status.className = 'status error';
    }
  }

  return {refresh};
}
