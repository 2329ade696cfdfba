// Opens the page's own files in a real WebKit: a static server on 127.0.0.1 serves ui/ and the
// generated editor bundle under the page's content security policy, and WebKitGTK's MiniBrowser is
// driven through WebKitWebDriver. Run under Xvfb with a session bus (see CMakeLists.txt).
//
// Environment: VLMT_GEN_UI, the generated page folder holding vendor/cm/.
import { createServer } from "node:http";
import { spawn } from "node:child_process";
import { readFile } from "node:fs/promises";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";

const UI = fileURLToPath(new URL("../../ui/", import.meta.url));
const GEN = process.env.VLMT_GEN_UI;
const MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";

// The program's policy without the script hashes, which only matter for inline scripts.
const POLICY = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: https:; " +
  "font-src 'self' data:; connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'";
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".png": "image/png" };

// Pages with the style sheets and no script of their own; tests import the modules they check.
// The second is laid out as an exported document: markdown.css alone.
const PAGES = {
  "/test.html": `<!doctype html><html lang="ru"><head><meta charset="utf-8">
<link rel="stylesheet" href="app.css"><link rel="stylesheet" href="markdown.css"></head><body></body></html>`,
  "/export.html": `<!doctype html><html lang="ru"><head><meta charset="utf-8"><link rel="stylesheet" href="markdown.css">
</head><body class="export"><article class="markdown-body"><p>Текст</p></article></body></html>`,
};

function serve() {
  const server = createServer(async (req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, "http://localhost").pathname));
    const headers = { "content-security-policy": POLICY, "cache-control": "no-store" };
    if (Object.hasOwn(PAGES, path)) {
      res.writeHead(200, { ...headers, "content-type": "text/html" });
      return res.end(PAGES[path]);
    }
    const file = path.startsWith("/vendor/") ? join(GEN, path) : join(UI, path);
    try {
      let body = await readFile(file);
      // The markup without its controller: there is no window shell here to start it against (the
      // controller runs in the program's own end-to-end tests).
      if (path === "/index.html") body = body.toString().replace(/<script type="module" src="app.js"><\/script>\n?/, "");
      res.writeHead(200, { ...headers, "content-type": TYPES[extname(file)] ?? "application/octet-stream" });
      res.end(body);
    } catch {
      res.writeHead(404, headers);
      res.end();
    }
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

async function waitForDriver(base) {
  for (let i = 0; i < 100; i++) {
    try {
      if ((await fetch(base + "/status")).ok) return;
    } catch {}
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error("WebKitWebDriver did not start");
}

// Opens a page (by default /test.html) and answers { run(fn, ...args), close() }: run sends fn's
// source into the page, calls it with the JSON arguments and answers its (awaited) JSON result; a
// throw fails the call. With dark set, the system prefers a dark colour scheme.
export async function openPage({ path = "/test.html", dark = false } = {}) {
  if (!GEN) throw new Error("VLMT_GEN_UI is not set");
  const server = await serve();
  const port = 20000 + Math.floor(Math.random() * 20000);
  const env = { ...process.env, GTK_THEME: dark ? "Adwaita:dark" : "Adwaita" };
  const driver = spawn("WebKitWebDriver", [`--port=${port}`], { stdio: "ignore", env });
  const base = `http://127.0.0.1:${port}`;
  const call = async (method, path, body) => {
    const r = await fetch(base + path, {
      method, headers: { "content-type": "application/json" }, body: body && JSON.stringify(body),
    });
    const { value } = await r.json();
    if (value?.error) throw new Error(`${value.error}: ${value.message}`);
    return value;
  };
  let session;
  try {
    await waitForDriver(base);
    const caps = { "webkitgtk:browserOptions": { binary: MINIBROWSER, args: ["--automation"] } };
    session = (await call("POST", "/session", { capabilities: { alwaysMatch: caps } })).sessionId;
    await call("POST", `/session/${session}/window/rect`, { width: 1280, height: 820 });
    await call("POST", `/session/${session}/url`, { url: `http://127.0.0.1:${server.address().port}${path}` });
  } catch (e) {
    driver.kill();
    server.close();
    throw e;
  }
  return {
    async run(fn, ...args) {
      const script = `const done = arguments[arguments.length - 1];
        Promise.resolve().then(() => (${fn})(...${JSON.stringify(args)}))
          .then((v) => done({ v: v ?? null }), (e) => done({ e: String(e?.stack ?? e) }));`;
      const r = await call("POST", `/session/${session}/execute/async`, { script, args: [] });
      if (r.e) throw new Error(r.e);
      return r.v;
    },
    async close() {
      await call("DELETE", `/session/${session}`).catch(() => {});
      driver.kill();
      server.close();
    },
  };
}
