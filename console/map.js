// The map: the selected layer drawn from its vector tiles at every zoom (the service thins the
// tiles of crowded low zooms), a click on a feature shows its properties. The background is a
// graticule drawn here, so the map needs nothing from any other host.
import * as api from './api.js';
import {el} from './dom.js';

const L = window.L;
const GRATICULE_STEPS =
    [30, 10, 5, 2, 1, 0.5, 0.2, 0.1, 0.05, 0.02, 0.01, 0.005, 0.002, 0.001, 0.0005];
const STYLE = {
  color: '#c2185b',
  weight: 2,
  fill: true,
  fillColor: '#ec407a',
  fillOpacity: 0.25,
  radius: 6,
};

const clamp = (value, low, high) => Math.min(high, Math.max(low, value));
const plural = (n, word) => `${n} ${word}${n === 1 ? '' : 's'}`;

function propertyRow([key, value]) {
  const text = typeof value === 'object' ? JSON.stringify(value) : String(value);
  return el('tr', {}, el('th', {scope: 'row'}, key), el('td', {}, text));
}

// The feature's id and properties; a column the feature has no value in (null) is left out.
function propertiesPopup(id, properties) {
  const values = Object.entries(properties).filter(([, value]) => value !== null);
  const title = el('h3', {}, `id ${id ?? '(none)'}`);
  const table = el('table', {}, el('tbody', {}, ...values.map(propertyRow)));
  return el('div', {class: 'feature-popup'}, title, table);
}

// Meridians and parallels about five to ten to a view, redrawn when the view changes.
function drawGraticule(map, group) {
  const bounds = map.getBounds();
  const south = clamp(bounds.getSouth(), -85, 85);
  const north = clamp(bounds.getNorth(), -85, 85);
  const west = clamp(bounds.getWest(), -180, 180);
  const east = clamp(bounds.getEast(), -180, 180);
  const span = Math.max(east - west, north - south);
  const step = GRATICULE_STEPS.find((s) => span / s >= 4) ?? GRATICULE_STEPS.at(-1);
  const lines = [];
  for (let x = Math.ceil(west / step) * step; x <= east; x += step)
    lines.push([[south, x], [north, x]]);
  for (let y = Math.ceil(south / step) * step; y <= north; y += step)
    lines.push([[y, west], [y, east]]);
  group.clearLayers();
  group.addLayer(L.polyline(lines, {color: '#9fb3c8', weight: 1, interactive: false}));
}

// The layer's columns besides its id and geometry, from its JSON Schema.
function columnsOf(schema) {
  return Object.entries(schema.properties ?? {})
      .filter(([, property]) => !['id', 'primary-geometry'].includes(property['x-ogc-role']))
      .map(([name]) => name);
}

// The features drawn in the tiles now on the map, each counted once however many tiles it spans.
function featuresDrawn(grid) {
  const ids = new Set();
  for (const tile of Object.values(grid._vectorTiles ?? {}))
    for (const id of Object.keys(tile._features ?? {})) ids.add(id);
  return ids.size;
}

// A drawn point keeps no position of its own, yet Leaflet places a small circle's events at
// the circle's position: without one, a click on a point throws before any handler runs. The
// mouse's position serves instead.
const TileLayer = L.VectorGrid.Protobuf.extend({
  _createLayer(...args) {
    const drawing = L.VectorGrid.Protobuf.prototype._createLayer.apply(this, args);
    if (drawing instanceof L.CircleMarker) drawing.getLatLng = undefined;
    return drawing;
  },
});

// A tile layer of layer `id`, sent with the current token. Each tile is one feature set of the
// layer's name; a feature's `id` property is its id.
function tileLayer(id) {
  return new TileLayer(api.layerTilesTemplate(id), {
    vectorTileLayerStyles: {[id]: () => STYLE},
    interactive: true,
    getFeatureId: (feature) => feature.properties.id,
    fetchOptions: {headers: api.authorization()},
    maxNativeZoom: 22,
  });
}

export function createMap({element, notice}) {
  const map = L.map(element, {
    attributionControl: false,
    minZoom: 1,
    maxZoom: 22,
    zoomSnap: 0.5,
    worldCopyJump: true,
  });
  map.setView([20, 0], 2);
  L.control.scale().addTo(map);
  const graticule = L.layerGroup().addTo(map);

  let shown = null;    // the id of the layer on the map
  let columns = null;  // its columns, once read: a feature whose tile lacks one is read whole
  let tiles = null;    // its tile layer
  let retired = [];    // the tile layers it replaced, shown until its tiles are in
  let generation = 0;  // bumped whenever the layer on the map changes

  const say = (text, kind) => {
    notice.textContent = text;
    notice.className = kind ? `status ${kind}` : 'status';
  };

  // The clicked feature's properties from its tile; from the service when the tile lacks a
  // column (a JSON value, which tiles spread into its keys, or a null, which they leave out).
  async function showFeature(layer, event) {
    const mine = generation;
    const tileProperties = event.layer.properties ?? {};
    const id = tileProperties.id;
    const popup = L.popup().setLatLng(event.latlng);
    const fromTile = Object.fromEntries(
        (columns ?? []).filter((c) => c in tileProperties).map((c) => [c, tileProperties[c]]));
    popup.setContent(propertiesPopup(id, fromTile)).openOn(map);
    if (columns !== null && columns.every((c) => c in tileProperties)) return;
    try {
      const feature = await api.layerItem(layer, id);
      if (mine === generation && popup.isOpen())
        popup.setContent(propertiesPopup(feature.id ?? id, feature.properties ?? {}));
    } catch (error) {
      if (mine === generation) say(`${layer}: ${error.message}`, 'error');
    }
  }

  // Draws layer `layer` from its tiles, asked for again (the browser revalidates each by its
  // ETag, so only changed tiles come back whole). The old tiles stay until the new ones are in.
  function draw(layer) {
    const mine = ++generation;
    if (tiles !== null) retired.push(tiles);
    tiles = tileLayer(layer);
    tiles.on('click', (event) => showFeature(layer, event));
    tiles.on('load', () => {
      if (mine !== generation) return;
      for (const old of retired) old.remove();
      retired = [];
      say(`${layer}: ${plural(featuresDrawn(tiles), 'feature')} drawn.`);
    });
    tiles.addTo(map);
  }

  function clear() {
    ++generation;
    for (const old of [...retired, tiles]) old?.remove();
    retired = [];
    tiles = null;
    map.closePopup();
  }

  map.on('moveend', () => drawGraticule(map, graticule));
  drawGraticule(map, graticule);

  return {
    // Shows layer `collection` (an /ogc collection) and zooms to its extent.
    show(collection) {
      clear();
      const layer = collection.id;
      shown = layer;
      columns = null;
      const box = collection.extent?.spatial?.bbox?.[0];
      if (!box) {
        say(`${layer} holds no features.`);
        return;
      }
      say(`${layer}: loading…`);
      api.layerSchema(layer).then((schema) => {
        if (shown === layer) columns = columnsOf(schema);
      }, (error) => say(`${layer}: ${error.message}`, 'error'));
      map.fitBounds(
          [[box[1], box[0]], [box[3], box[2]]], {maxZoom: 16, padding: [24, 24], animate: false});
      draw(layer);
    },
    // Draws the layer again after a write, or clears the map when `collection` is null.
    reload(collection) {
      if (collection === null) {
        shown = null;
        clear();
        say('Select a layer to see it on the map.');
      } else if (collection.id === shown) {
        if (collection.extent?.spatial?.bbox?.[0]) {
          draw(shown);
        } else {
          clear();
          say(`${shown} holds no features.`);
        }
      }
    },
  };
}
