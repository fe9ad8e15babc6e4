// The runner the client scripts share: connects, runs each named check in order, prints "ok" or "FAIL" for each,
// and gives the exit status (0 when every check passed). A run longer than limitMs ends the process.
export async function runChecks({ client, transport, checks, script, limitMs, cleanup = () => {} }) {
  const timer = setTimeout(() => {
    console.error(`${script}: timed out`);
    process.exit(1);
  }, limitMs);
  let failed = 0;
  try {
    await client.connect(transport);
    for (const [name, fn] of checks) {
      try {
        await fn();
        console.log(`ok   ${name}`);
      } catch (e) {
        failed++;
        console.log(`FAIL ${name}: ${e && e.stack ? e.stack : e}`);
      }
    }
  } catch (e) {
    failed++;
    console.log(`FAIL connect: ${e && e.stack ? e.stack : e}`);
  }
  await client.close();
  clearTimeout(timer);
  cleanup();
  return failed === 0 ? 0 : 1;
}
