// Talks to geodock: the read interface under /ogc, layer deletion and the multipart upload.
// Every request carries the bearer token when one is set; it lives in sessionStorage only.
// Paths are relative to the page (/console/), so a proxy's path prefix keeps working.

const TOKEN_KEY = 'geodock.token';

export function token() {
  return sessionStorage.getItem(TOKEN_KEY) ?? '';
}

export function setToken(value) {
  if (value)
    sessionStorage.setItem(TOKEN_KEY, value);
  else
    sessionStorage.removeItem(TOKEN_KEY);
}

// The Authorization header for the current token, as fetch's `headers` (empty without a token).
export function authorization() {
  const value = token();
  return value ? {Authorization: `Bearer ${value}`} : {};
}

// A failed request: `message` is the service's own error text when it sent one.
export class ApiError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

// The parsed JSON reply, or an ApiError carrying {"error": ...} or else the status line.
function parseReply(status, statusText, text) {
  let body = null;
  try {
    body = JSON.parse(text);
  } catch {
    body = null;
  }
  if (status >= 200 && status < 300 && body !== null) return body;
  if (body && typeof body.error === 'string') throw new ApiError(status, body.error);
  const detail = text.trim() ? `: ${text.trim()}` : '';
  throw new ApiError(status, `HTTP ${status} ${statusText}${detail}`);
}

async function request(method, path, signal) {
  const response = await fetch(path, {method, headers: authorization(), signal});
  return parseReply(response.status, response.statusText, await response.text());
}

const collection = (id) => `../ogc/collections/${encodeURIComponent(id)}`;

export async function listCollections() {
  return (await request('GET', '../ogc/collections')).collections ?? [];
}

export function layerSchema(id) {
  return request('GET', `${collection(id)}/schema`);
}

// The feature `featureId` of layer `id`, as GeoJSON.
export function layerItem(id, featureId, signal) {
  return request('GET', `${collection(id)}/items/${encodeURIComponent(featureId)}`, signal);
}

// The URL template (Leaflet's {z}/{x}/{y}) of layer `id`'s vector tiles.
export function layerTilesTemplate(id) {
  return `${collection(id)}/tiles/WebMercatorQuad/{z}/{y}/{x}`;
}

export function deleteLayer(name) {
  return request('DELETE', `../layers/${encodeURIComponent(name)}`);
}

// Sends `file` as a multipart upload into `layer`. `onProgress(sent, total)` follows the bytes
// sent and `onSent()` runs once all of them are out, while the service still writes. Resolves to
// the reply ({"mode": "multipart-stream", "upserted": N}) or rejects with an ApiError.
export function uploadFile({layer, file, idField, srid, sourceLayer}, {onProgress, onSent}) {
  const form = new FormData();
  if (idField) form.append('idField', idField);
  if (srid) form.append('srid', srid);
  if (sourceLayer) form.append('sourceLayer', sourceLayer);
  form.append('file', file, file.name);
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open('POST', `../layers/${encodeURIComponent(layer)}/features`);
    for (const [name, value] of Object.entries(authorization())) xhr.setRequestHeader(name, value);
    xhr.upload.addEventListener('progress', (event) => {
      if (event.lengthComputable) onProgress(event.loaded, event.total);
    });
    xhr.upload.addEventListener('load', () => onSent());
    xhr.addEventListener('load', () => {
      try {
        resolve(parseReply(xhr.status, xhr.statusText, xhr.responseText));
      } catch (error) {
        reject(error);
      }
    });
    xhr.addEventListener(
        'error', () => reject(new ApiError(0, 'the upload did not reach the service')));
    xhr.send(form);
  });
}
