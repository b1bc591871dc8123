// The map: the selected layer's features in the current view (at most FEATURE_CAP of them, with a
// notice when the view holds more), a click on a feature shows its properties. The background
// is a graticule drawn here, so the map needs nothing from any other host.
import * as api from './api.js';
import {el} from './dom.js';

const L = window.L;
const FEATURE_CAP = 2000;
const GRATICULE_STEPS =
    [30, 10, 5, 2, 1, 0.5, 0.2, 0.1, 0.05, 0.02, 0.01, 0.005, 0.002, 0.001, 0.0005];
const STYLE = {
  color: '#c2185b',
  weight: 2,
  fillColor: '#ec407a',
  fillOpacity: 0.25
};

const clamp = (value, low, high) => Math.min(high, Math.max(low, value));
const round = (value) => Number(value.toFixed(6));
const plural = (n, word) => `${n} ${word}${n === 1 ? '' : 's'}`;

function propertyRow([key, value]) {
  const text = typeof value === 'object' ? JSON.stringify(value) : String(value);
  return el('tr', {}, el('th', {scope: 'row'}, key), el('td', {}, text));
}

// The feature's id and properties; a column the feature has no value in (null) is left out.
function propertiesPopup(feature) {
  const values = Object.entries(feature.properties ?? {}).filter(([, value]) => value !== null);
  const title = el('h3', {}, `id ${feature.id ?? '(none)'}`);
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

export function createMap({element, notice}) {
  const map = L.map(element, {
    attributionControl: false,
    minZoom: 1,
    zoomSnap: 0.5,
    worldCopyJump: true,
  });
  map.setView([20, 0], 2);
  L.control.scale().addTo(map);
  const graticule = L.layerGroup().addTo(map);
  const features = L.geoJSON(null, {
    style: () => STYLE,
    pointToLayer: (_, latlng) => L.circleMarker(latlng, {...STYLE, radius: 6}),
    onEachFeature: (feature, layer) => layer.bindPopup(() => propertiesPopup(feature)),
  });
  features.addTo(map);

  let shown = null;  // the id of the layer on the map
  let pending = null;
  let loadTimer = 0;

  const say = (text, kind) => {
    notice.textContent = text;
    notice.className = kind ? `status ${kind}` : 'status';
  };

  async function loadView() {
    pending?.abort();
    if (shown === null) return;
    const layer = shown;
    const controller = new AbortController();
    pending = controller;
    const b = map.getBounds();
    const bbox = [
      clamp(b.getWest(), -180, 180), clamp(b.getSouth(), -90, 90), clamp(b.getEast(), -180, 180),
      clamp(b.getNorth(), -90, 90)
    ].map(round);
    try {
      const collection = await api.layerItems(layer, bbox, FEATURE_CAP, controller.signal);
      if (controller.signal.aborted) return;
      features.clearLayers();
      features.addData(collection.features ?? []);
      const drawn = plural(collection.features?.length ?? 0, 'feature');
      if ((collection.links ?? []).some((link) => link.rel === 'next')) {
        say(`${layer}: showing the first ${drawn} of this view; zoom in to see the rest.`,
            'warning');
      } else {
        say(`${layer}: ${drawn} in this view.`);
      }
    } catch (error) {
      if (error.name !== 'AbortError') say(`${layer}: ${error.message}`, 'error');
    }
  }

  // Coalesces the moves of one gesture (and a zoom right after a selection) into one request.
  const scheduleLoad = () => {
    clearTimeout(loadTimer);
    loadTimer = setTimeout(loadView, 60);
  };

  map.on('moveend', () => {
    drawGraticule(map, graticule);
    scheduleLoad();
  });
  drawGraticule(map, graticule);

  return {
    // Shows layer `collection` (an /ogc collection) and zooms to its extent.
    show(collection) {
      shown = collection.id;
      features.clearLayers();
      map.closePopup();
      const box = collection.extent?.spatial?.bbox?.[0];
      if (!box) {
        say(`${shown} holds no features.`);
        return;
      }
      say(`${shown}: loading…`);
      map.fitBounds(
          [[box[1], box[0]], [box[3], box[2]]], {maxZoom: 16, padding: [24, 24], animate: false});
      scheduleLoad();
    },
    // Loads the current view again, or clears the map when `collection` is null.
    reload(collection) {
      if (collection === null) {
        shown = null;
        pending?.abort();
        features.clearLayers();
        map.closePopup();
        say('Select a layer to see it on the map.');
      } else if (collection.id === shown) {
        scheduleLoad();
      }
    },
  };
}
