// The service binary started for the Node tests of this folder: on a free port of its own,
// against DATABASE_URL, answering /healthz before the test goes on.
import assert from 'node:assert/strict';
import {spawn} from 'node:child_process';
import {once} from 'node:events';
import net from 'node:net';

async function freePort() {
  const server = net.createServer().listen(0, '127.0.0.1');
  await once(server, 'listening');
  const {port} = server.address();
  server.close();
  await once(server, 'close');
  return port;
}

// The service binary on a port of its own, with `env` added to the test's environment.
export async function startService(env = {}) {
  const binary = process.env.GEODOCK_BINARY;
  assert.ok(binary, 'GEODOCK_BINARY names the service binary');
  assert.ok(process.env.DATABASE_URL, 'DATABASE_URL names the test database');
  const port = await freePort();
  const child = spawn(binary, [], {
    env: {...process.env, ...env, HTTP_ADDR: `127.0.0.1:${port}`},
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  const base = `http://127.0.0.1:${port}`;
  for (let i = 0; i < 200; ++i) {
    if (child.exitCode !== null) throw new Error(`the service exited: ${stderr}`);
    try {
      if ((await fetch(`${base}/healthz`)).ok) return {base, child};
    } catch {
      // not listening yet
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  child.kill('SIGKILL');
  throw new Error(`the service did not answer: ${stderr}`);
}

export async function stopService(service) {
  if (!service || service.child.exitCode !== null) return;
  service.child.kill('SIGTERM');
  await once(service.child, 'exit');
}
