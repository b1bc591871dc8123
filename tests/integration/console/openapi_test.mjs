// The OpenAPI document the service serves at /ogc/api, checked against the OpenAPI 3.0 schema
// (@seriousme/openapi-schema-validator from console/), and for what a schema cannot see: every
// $ref resolves, operationIds are unique and every {name} in a path is a declared path parameter.
// Needs GEODOCK_BINARY (set by CTest) and DATABASE_URL.
import assert from 'node:assert/strict';
import {readFile} from 'node:fs/promises';
import {createRequire} from 'node:module';
import path from 'node:path';
import {after, before, test} from 'node:test';
import {fileURLToPath, pathToFileURL} from 'node:url';

import {startService, stopService} from './service.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '../../../console/package.json'));
// The package is ESM only: import it from where console/'s resolution finds it.
const {Validator} =
    await import(pathToFileURL(require.resolve('@seriousme/openapi-schema-validator')).href);
const BERLIN = path.join(here, '../../support/berlin.geojson');
const LAYER = 'openapi document';
const METHODS = ['get', 'put', 'post', 'delete', 'options', 'head', 'patch', 'trace'];

// Every operation object in `document`, with where it is.
function operationsOf(document) {
  return Object.entries(document.paths ?? {})
      .flatMap(
          ([route, item]) => METHODS.filter((method) => item[method])
                                 .map((method) => ({route, method, item, op: item[method]})));
}

// The value at a local JSON pointer ("#/a/b~1c"), or undefined.
function resolvePointer(document, ref) {
  if (!ref.startsWith('#')) return undefined;
  let node = document;
  for (const raw of ref.slice(1).split('/').slice(1)) {
    const key = decodeURIComponent(raw).replaceAll('~1', '/').replaceAll('~0', '~');
    if (node === null || typeof node !== 'object' || !Object.hasOwn(node, key)) return undefined;
    node = node[key];
  }
  return node;
}

// The $ref values in `document` that name nothing in it, each with where it appears.
function unresolvedRefs(document) {
  const broken = [];
  const walk = (node, where) => {
    if (node === null || typeof node !== 'object') return;
    if (typeof node.$ref === 'string' && resolvePointer(document, node.$ref) === undefined)
      broken.push(`${where}: ${node.$ref}`);
    for (const [key, value] of Object.entries(node)) walk(value, `${where}/${key}`);
  };
  walk(document, '#');
  return broken;
}

// Operations without an operationId, and operationIds used more than once.
function operationIdProblems(document) {
  const seen = new Map();
  const problems = [];
  for (const {route, method, op} of operationsOf(document)) {
    const where = `${method.toUpperCase()} ${route}`;
    if (!op.operationId)
      problems.push(`${where} has no operationId`);
    else if (seen.has(op.operationId))
      problems.push(`${op.operationId} names both ${seen.get(op.operationId)} and ${where}`);
    else
      seen.set(op.operationId, where);
  }
  return problems;
}

// Operations whose {placeholders} and declared path parameters (path level and operation level,
// through $refs) differ, or that declare a path parameter as optional.
function pathParameterProblems(document) {
  const problems = [];
  for (const {route, method, item, op} of operationsOf(document)) {
    const where = `${method.toUpperCase()} ${route}`;
    const declared = [...(item.parameters ?? []), ...(op.parameters ?? [])]
                         .map((p) => (p.$ref ? resolvePointer(document, p.$ref) : p))
                         .filter((p) => p?.in === 'path');
    const names = new Set(declared.map((p) => p.name));
    const placeholders = new Set([...route.matchAll(/\{([^}]+)\}/g)].map((match) => match[1]));
    for (const name of placeholders) {
      if (!names.has(name)) problems.push(`${where}: {${name}} is not a declared path parameter`);
    }
    for (const p of declared) {
      if (!placeholders.has(p.name))
        problems.push(`${where}: path parameter ${p.name} not in path`);
      else if (p.required !== true)
        problems.push(`${where}: path parameter ${p.name} not required`);
    }
  }
  return problems;
}

let service;
let document;

async function dropLayer() {
  await fetch(`${service.base}/layers/${encodeURIComponent(LAYER)}`, {method: 'DELETE'});
}

before(async () => {
  service = await startService();
  await dropLayer();  // what a stopped run may have left behind
  const form = new FormData();
  form.append('file', new Blob([await readFile(BERLIN)]), 'berlin.geojson');
  const upload = await fetch(
      `${service.base}/layers/${encodeURIComponent(LAYER)}/features`, {method: 'POST', body: form});
  assert.equal(upload.status, 200, await upload.text());
  const reply = await fetch(`${service.base}/ogc/api`);
  assert.equal(reply.status, 200);
  assert.match(reply.headers.get('content-type'), /json/);
  document = await reply.json();
});

after(async () => {
  if (!service || service.child.exitCode !== null) return;
  await dropLayer();
  await stopService(service);
});

test('/ogc/api is a valid OpenAPI 3.0 document', async () => {
  const validator = new Validator();
  const result = await validator.validate(structuredClone(document));
  assert.equal(validator.version, '3.0');
  assert.deepEqual(result.errors ?? [], [], 'schema errors');
  assert.equal(result.valid, true);

  // A parameter `in` the request body is OpenAPI 2, not 3.0: the validator must refuse it.
  const broken = structuredClone(document);
  broken.components.parameters.limit.in = 'body';
  assert.equal((await new Validator().validate(broken)).valid, false, 'a broken copy is refused');
});

test('/ogc/api: every $ref resolves, operationIds are unique, path parameters match', () => {
  assert.ok(operationsOf(document).length > 0, 'the document has operations');
  assert.deepEqual(unresolvedRefs(document), []);
  assert.deepEqual(operationIdProblems(document), []);
  assert.deepEqual(pathParameterProblems(document), []);
});

// The checks above pass on an empty list: each must report the fault it is there for.
test('the document checks report a broken copy of the document', () => {
  const faults = [
    {
      name: 'a $ref to nothing',
      check: unresolvedRefs,
      breakIt: (doc) => {
        doc.paths['/collections'].get.responses['200'].content['application/json'].schema.$ref +=
            'Missing';
      },
    },
    {
      name: 'an operationId used twice',
      check: operationIdProblems,
      breakIt: (doc) => {
        doc.paths['/collections'].get.operationId = doc.paths['/conformance'].get.operationId;
      },
    },
    {
      name: 'a path placeholder without its parameter',
      check: pathParameterProblems,
      breakIt: (doc) => {
        doc.paths['/collections/{collectionId}'].get.parameters = [];
      },
    },
  ];
  for (const {name, check, breakIt} of faults) {
    const broken = structuredClone(document);
    breakIt(broken);
    assert.equal(check(broken).length, 1, name);
  }
});
