// The terminal page in a real browser: Debian's chromium driven by playwright-core.
//   node terminal.js BASE_URL USER PASSWORD NAMESPACE POD CONTAINER SCREENSHOT.png
// With TERMINAL_NODE set in the environment it opens that node's SSH shell instead (the
// pod arguments are then not used).
// Logs in, opens the page, types into xterm.js and reads its screen. Exit 0 when every
// step held; otherwise a line saying which step failed and what the screen showed.
const { chromium } = require('playwright-core');
const fs = require('fs'), os = require('os'), path = require('path');

const [base, user, password, ns, pod, container, shot] = process.argv.slice(2);
const STEP = 20000;  // generous: a loaded CI machine

(async () => {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'binnacle-chromium-'));
  const ctx = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking',
           '--disable-component-update', '--disable-sync', '--no-first-run'],
    viewport: { width: 900, height: 500 },
  });
  let page;
  const screen = async () =>
    page.evaluate(() => {
      const b = window.term.buffer.active, lines = [];
      for (let i = 0; i < b.length; i++) lines.push(b.getLine(i).translateToString(true));
      return lines.join('\n');
    });
  const waitScreen = async (what, re) => {
    const until = Date.now() + STEP;
    while (Date.now() < until) {
      if (re.test(await screen())) return;
      await page.waitForTimeout(100);
    }
    throw new Error(`${what}: not on the screen:\n${await screen()}`);
  };
  const type = (s) => page.keyboard.type(s);
  try {
    page = ctx.pages()[0] || await ctx.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    // Log in: the session cookie then goes with the page and its WebSocket.
    const login = await page.request.post(base + '/v1/user/login',
                                          { data: { username: user, password } });
    const env = await login.json();
    if (env.code !== 200) throw new Error('login: ' + JSON.stringify(env));
    const q = process.env.TERMINAL_NODE
      ? new URLSearchParams({ node: process.env.TERMINAL_NODE })
      : new URLSearchParams({ namespace: ns, pod, container, shell: 'bash' });
    await page.goto(`${base}/v1/cluster/pod/terminal?${q}`, { waitUntil: 'load', timeout: STEP });
    await page.waitForFunction(() => window.terminalState && window.terminalState.open, null,
                               { timeout: STEP });
    await page.click('#term');
    await waitScreen('prompt', /[#$] $/m);

    const n = Math.floor(Math.random() * 100000);
    await type(`echo hello-${n}\n`);
    await waitScreen('echo', new RegExp(`^hello-${n}$`, 'm'));

    // A character split across two writes, and a byte that is no UTF-8 at all.
    await type(`printf '\\344\\270'; sleep 0.3; printf '\\255-split\\n'; printf 'bin:\\377:\\n'\n`);
    await waitScreen('split character', /^中-split$/m);
    await waitScreen('binary byte', /^bin:.*:$/m);

    const cols = await page.evaluate(() => window.term.cols);
    await page.setViewportSize({ width: 640, height: 360 });
    // The page refits on the window's resize event and sends the new size; the shell
    // learns it on the resize channel, beside (not before) the typed input.
    await page.waitForFunction((c) => window.term.cols !== c, cols, { timeout: STEP });
    const size = await page.evaluate(() => `${window.term.rows} ${window.term.cols}`);
    const want = new RegExp(`^size=${size}$`, 'm');
    for (let i = 0; i < 20 && !want.test(await screen()); i++) {
      await type('echo size=$(stty size)\n');
      await page.waitForTimeout(500);
    }
    await waitScreen('stty size after the resize', want);

    const state = await page.evaluate(() => window.terminalState);
    if (state.closed) throw new Error('the connection dropped: close code ' + state.closeCode);
    if (errors.length) throw new Error('page errors: ' + errors.join('; '));
    await page.screenshot({ path: shot });
    console.log(`ok: hello-${n}, split character, binary byte, size ${size}`);
  } catch (e) {
    if (page) await page.screenshot({ path: shot }).catch(() => {});
    console.log('FAILED ' + e.message);
    process.exitCode = 1;
  } finally {
    await ctx.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
})().catch((e) => { console.log('FAILED ' + e); process.exit(1); });
