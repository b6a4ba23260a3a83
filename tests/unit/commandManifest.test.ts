// The page's operations against the native command table: the build writes the table as a
// manifest, and every command and argument key the page sends must be one it declares.
import { existsSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { COMMANDS, DESKTOP_COMMANDS, type CommandSpec } from '../../src/lib/backend/operations';

interface ManifestCommand {
  name: string;
  kind: string;
  args: { key: string; type: string; required: boolean }[];
  automation: boolean;
}

const manifestPath = resolve(
  process.env.PLENKO_COMMAND_MANIFEST ?? 'build/test/desktop/command-manifest.json',
);

function readManifest(): ManifestCommand[] {
  if (!existsSync(manifestPath)) {
    throw new Error(`${manifestPath} is missing: build the native test build first`);
  }
  return JSON.parse(readFileSync(manifestPath, 'utf8')).commands;
}

const sorted = (keys: Iterable<string>) => [...keys].sort();
const sentKeys = (spec: CommandSpec) => sorted(new Set([...spec.keys, ...Object.keys(spec.fixed ?? {})]));

describe('the page operations and the command table', () => {
  const manifest = readManifest();
  const native = new Map(manifest.filter((c) => !c.automation).map((c) => [c.name, c]));
  const specs = [...COMMANDS, ...DESKTOP_COMMANDS];

  it('name exactly the commands of the table', () => {
    expect(sorted(new Set(specs.map((s) => s.cmd)))).toEqual(sorted(native.keys()));
  });

  it.each(specs.map((s) => [s.op, s] as const))('%s sends exactly the argument keys of its command', (_op, spec) => {
    const command = native.get(spec.cmd);
    expect(command, spec.cmd).toBeDefined();
    expect(sentKeys(spec)).toEqual(sorted(command!.args.map((a) => a.key)));
    for (const key of Object.keys(spec.defaults ?? {})) expect(spec.keys).toContain(key);
  });

  it('leaves the test-only commands out of the page', () => {
    const automation = manifest.filter((c) => c.automation).map((c) => c.name);
    expect(automation.length).toBeGreaterThan(0);
    for (const name of automation) expect(specs.map((s) => s.cmd)).not.toContain(name);
  });
});
