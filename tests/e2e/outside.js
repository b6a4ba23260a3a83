// A remote sender that is not this computer: a network namespace joined to this one by a veth
// pair. Its datagrams come from an address that none of this host's interfaces holds, which no
// sender on this host itself can do (every local address counts as this computer).
import { execFileSync } from 'node:child_process';
import dgram from 'node:dgram';
import { Skip, waitFor } from './harness.js';

const ip = (...args) => execFileSync('ip', args, { stdio: ['ignore', 'ignore', 'pipe'] });

/**
 * Makes the namespace and answers { address, host, send(text, port), remove() }: `address` is
 * the sender's, `host` this computer's end of the link. Skips where namespaces cannot be made.
 */
export async function outsideSender() {
  if (process.getuid?.() !== 0) throw new Skip('a sender outside this computer needs a network namespace, which needs root');
  const tag = `${process.pid % 100000}`;
  const ns = `plenko-e2e-${tag}`;
  const here = `plk${tag}h`;
  const there = `plk${tag}o`;
  const net = `10.231.${process.pid % 250}.`;
  const sender = {
    address: `${net}2`,
    host: `${net}1`,
    remove: async () => {
      for (const args of [['link', 'del', here], ['netns', 'del', ns]]) {
        try {
          ip(...args);
        } catch {}
      }
    },
    send: (text, port) =>
      execFileSync('ip', ['netns', 'exec', ns, 'bash', '-c', `printf %s "$1" > /dev/udp/${net}1/${port}`, 'send', text], {
        stdio: ['ignore', 'ignore', 'pipe'],
      }),
  };
  try {
    ip('netns', 'add', ns);
    ip('link', 'add', here, 'type', 'veth', 'peer', 'name', there, 'netns', ns);
    ip('addr', 'add', `${net}1/30`, 'dev', here);
    ip('link', 'set', here, 'up');
    ip('-n', ns, 'addr', 'add', `${net}2/30`, 'dev', there);
    ip('-n', ns, 'link', 'set', there, 'up');
  } catch (e) {
    await sender.remove();
    throw new Skip(`no network namespace here: ${String(e.stderr || e.message).trim()}`);
  }
  // A fresh link drops what is sent before it is up on both ends; probe until a datagram passes.
  const probe = dgram.createSocket('udp4');
  try {
    let heard = false;
    probe.on('message', () => (heard = true));
    await new Promise((resolve, reject) => {
      probe.once('error', reject);
      probe.bind(0, sender.host, resolve);
    });
    const { port } = probe.address();
    await waitFor('a datagram from the namespace', () => {
      if (!heard) sender.send('probe', port);
      return heard;
    });
  } catch (e) {
    await sender.remove();
    // Namespaces that can be made but pass no traffic (a locked-down container) cannot give
    // an outside sender either.
    throw new Skip(`no datagram passes the namespace's link: ${e.message}`);
  } finally {
    probe.close();
  }
  return sender;
}
