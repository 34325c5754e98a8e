"""A real browser for the web archive tests: Chromium (chromedriver) or
WebKitGTK (WebKitWebDriver with MiniBrowser), both driven by Selenium, and the
checks every archive page must pass in it: the policy that is meant to hold
(Content-Security-Policy present, unweakened and in force), the stylesheet
loaded, every picture loaded.

browser(engine) returns a Browser or raises Missing (the caller reports the
test as skipped)."""
import base64
import hashlib
import os
import re
import shutil
import subprocess
import tempfile
import time
import urllib.parse
from html.parser import HTMLParser

SKIP = 77  # CTest SKIP_RETURN_CODE

MINIBROWSER = ["/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser",
               "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.0/MiniBrowser"]


class Missing(Exception):
    pass


class Node:
    def __init__(self, tag, attrs, parent):
        self.tag, self.attrs, self.parent, self.children = tag, dict(attrs), parent, []

    def text(self):
        return "".join(c if isinstance(c, str) else c.text() for c in self.children)

    def walk(self):
        yield self
        for c in self.children:
            if isinstance(c, Node):
                yield from c.walk()

    def classes(self):
        return (self.attrs.get("class") or "").split()


VOID = {"meta", "link", "img", "input", "br", "hr", "col", "area", "base", "wbr", "source"}


class Tree(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.root = Node("#root", [], None)
        self.cur = self.root

    def handle_starttag(self, tag, attrs):
        n = Node(tag, attrs, self.cur)
        self.cur.children.append(n)
        if tag not in VOID:
            self.cur = n

    def handle_endtag(self, tag):
        n = self.cur
        while n is not self.root and n.tag != tag:
            n = n.parent
        if n is not self.root:
            self.cur = n.parent

    def handle_data(self, data):
        self.cur.children.append(data)


def parse(html):
    t = Tree()
    t.feed(html)
    return t.root


def file_url(path, query=""):
    return "file://" + urllib.parse.quote(os.path.abspath(path)) + query


# The policies the archive's pages carry: message pages run no script, the
# index and the page lists only their one inline script, named by its hash,
# and what it loads ('strict-dynamic'; 'self' would allow every local file
# under file://). Anything else (a missing directive, 'self',
# 'unsafe-inline', a scheme, a host) is a weakened policy.
def expected_policy(script_text, local_files=False):
    if script_text is None:
        scripts = "'none'"
    else:
        digest = base64.b64encode(hashlib.sha256(script_text.encode("utf-8")).digest()).decode()
        scripts = f"'sha256-{digest}' 'strict-dynamic'"
    return ("default-src 'none'; style-src 'self'; img-src 'self'" + (" file:" if local_files else "") +
            "; script-src " + scripts + "; base-uri 'none'; form-action 'none'")


def inline_scripts(path):
    return re.findall(r"<script>(.*?)</script>", open(path, encoding="utf-8").read(), re.S)


# Run in the page: whether the page's policy is in force for styles and
# pictures: an inline style and a picture from outside must be refused.
PROBE = r"""
var done = arguments[arguments.length - 1], seen = [];
document.addEventListener('securitypolicyviolation', function(e){ seen.push(e.violatedDirective || e.effectiveDirective); });
var st = document.createElement('style'); st.textContent = '#__probe{width:123px}'; document.head.appendChild(st);
var p = document.createElement('div'); p.id = '__probe'; document.body.appendChild(p);
var i = document.createElement('img'); i.src = 'http://127.0.0.1:9/probe.png'; document.body.appendChild(i);
setTimeout(function(){
  var r = {style: getComputedStyle(p).width === '123px', seen: seen};
  p.remove(); i.remove(); st.remove(); done(r);
}, 400);
"""


def injected_scripts_ran(b, path):
    """Markup a message could smuggle into the page (an inline script, a script
    file from elsewhere on the disk), put into a copy of the page beside it:
    what of it ran under the page's own policy."""
    outside = tempfile.mkdtemp(prefix="outside-")
    with open(os.path.join(outside, "x.js"), "w") as f:
        f.write("document.documentElement.setAttribute('data-file-ran','1');")
    html = open(path, encoding="utf-8").read()
    markup = ("<script>document.documentElement.setAttribute('data-inline-ran','1')</script>"
              f"<script src=\"{file_url(os.path.join(outside, 'x.js'))}\"></script>")
    probe = os.path.join(os.path.dirname(path), "probe-" + os.path.basename(path))
    with open(probe, "w", encoding="utf-8") as f:
        f.write(html.replace("</main>", markup + "</main>", 1))
    try:
        b.open(probe)
        time.sleep(0.3)
        return b.js("var e=document.documentElement;return [e.getAttribute('data-inline-ran'),"
                    "e.getAttribute('data-file-ran')].filter(function(x){return x;}).length;")
    finally:
        os.remove(probe)
        shutil.rmtree(outside)


# Run in the page: every picture brought into view and loaded (lazy ones too).
PICTURES = r"""
var done = arguments[arguments.length - 1], imgs = Array.prototype.slice.call(document.images), t0 = Date.now();
imgs.forEach(function(i){ i.scrollIntoView(); });
(function wait(){
  var pending = imgs.filter(function(i){ return !i.complete; });
  if (pending.length && Date.now() - t0 < 5000) { setTimeout(wait, 50); return; }
  window.scrollTo(0, 0);
  done(imgs.map(function(i){ return [i.getAttribute('src'), i.complete && i.naturalWidth > 0, i.getAttribute('loading') || '']; }));
})();
"""


def missing(engine):
    """Why `engine` cannot run here, or None."""
    try:
        import selenium  # noqa: F401
    except ImportError:
        return "python3-selenium is not installed"
    if engine == "chromium":
        if not shutil.which(os.environ.get("CHROMIUM", "chromium")) or not shutil.which("chromedriver"):
            return "chromium or chromedriver (chromium-driver) is not installed"
    elif engine == "webkit":
        if not shutil.which("WebKitWebDriver") or not any(os.access(m, os.X_OK) for m in MINIBROWSER):
            return "WebKitWebDriver (webkit2gtk-driver) or MiniBrowser is not installed"
        if not shutil.which("Xvfb"):
            return "Xvfb is not installed"
    else:
        return f"no engine {engine!r}"
    return None


class Browser:
    def __init__(self, engine):
        why = missing(engine)
        if why:
            raise Missing(why)
        self.engine = engine
        self.xvfb = None
        try:
            from selenium import webdriver
        except ImportError as e:
            raise Missing("python3-selenium is not installed") from e
        if engine == "chromium":
            chromium = shutil.which(os.environ.get("CHROMIUM", "chromium"))
            driver = shutil.which("chromedriver")
            if not chromium or not driver:
                raise Missing("chromium or chromedriver (chromium-driver) is not installed")
            options = webdriver.ChromeOptions()
            options.binary_location = chromium
            self.profile = tempfile.mkdtemp(prefix="chromium-profile-")
            for a in ("--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                      "--user-data-dir=" + self.profile):
                options.add_argument(a)
            from selenium.webdriver.chrome.service import Service
            self.driver = webdriver.Chrome(options=options, service=Service(driver))
        elif engine == "webkit":
            driver = shutil.which("WebKitWebDriver")
            mini = next((m for m in MINIBROWSER if os.access(m, os.X_OK)), None)
            if not driver or not mini:
                raise Missing("WebKitWebDriver (webkit2gtk-driver) or MiniBrowser is not installed")
            if not shutil.which("Xvfb"):
                raise Missing("Xvfb is not installed")
            self.display = self._own_display()
            options = webdriver.WebKitGTKOptions()
            options.binary_location = mini
            options.add_argument("--automation")
            # The driver and the MiniBrowser it starts take the display from here.
            os.environ["DISPLAY"] = self.display
            # Selenium 4.10 and later (Debian 13) take the driver as a Service
            # only; 4.8 (Debian 12) takes its path and has no service argument.
            import inspect
            if "service" in inspect.signature(webdriver.WebKitGTK.__init__).parameters:
                from selenium.webdriver.webkitgtk.service import Service
                self.driver = webdriver.WebKitGTK(options=options, service=Service(driver, log_path=os.devnull))
            else:
                self.driver = webdriver.WebKitGTK(executable_path=driver, options=options,
                                                  service_log_path=os.devnull)
        else:
            raise ValueError(engine)
        self.driver.set_script_timeout(30)
        self.driver.set_page_load_timeout(60)

    def _own_display(self):
        """A display of this test's own (parallel tests never share one)."""
        r, w = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                     pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(r, 16)
            if not chunk:
                break
            number += chunk
        os.close(r)
        if not number.strip():
            raise Missing("Xvfb did not start")
        return ":" + number.decode().strip()

    def quit(self):
        try:
            self.driver.quit()
        finally:
            if self.xvfb:
                self.xvfb.terminate()
                self.xvfb.wait()
            if getattr(self, "profile", None):
                shutil.rmtree(self.profile, ignore_errors=True)

    def open(self, path, query="", wait_for=None, timeout=60):
        """Loads a page; `wait_for(driver)` until true when given."""
        self.driver.get(file_url(path, query))
        if wait_for:
            end = time.time() + timeout
            while not wait_for(self.driver):
                if time.time() > end:
                    break
                time.sleep(0.1)

    def dom(self, path=None, query="", wait_for=None):
        if path:
            self.open(path, query, wait_for)
        return parse(self.driver.execute_script("return document.documentElement.outerHTML"))

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def js_async(self, script, *args):
        return self.driver.execute_async_script(script, *args)

    def url(self):
        return urllib.parse.unquote(self.driver.current_url)


def page_problems(b, path, script, local_files=False):
    """What is wrong with the page `path` as the browser shows it: its policy
    missing, weakened or not in force, the stylesheet or a picture not loaded."""
    problems = []
    scripts = inline_scripts(path)
    if len(scripts) != (1 if script else 0):
        problems.append(f"{len(scripts)} inline scripts")
    b.open(path)
    metas = b.js("return Array.prototype.map.call(document.querySelectorAll("
                 "'head meta[http-equiv=\"Content-Security-Policy\" i]'), function(m){return m.content;})")
    want = expected_policy(scripts[0] if script and scripts else None, local_files)
    if metas != [want]:
        problems.append(f"policy is {metas!r}, not [{want!r}]")
    probe = b.js_async(PROBE)
    if probe["style"]:
        problems.append("an inline style applied")
    if not any("img-src" in (v or "") for v in probe["seen"]):
        problems.append(f"a picture from outside was not refused (violations {probe['seen']})")
    if b.js("return getComputedStyle(document.body).maxWidth") != "960px":
        problems.append("the stylesheet is not applied")
    for src, loaded, _ in b.js_async(PICTURES):
        if not loaded:
            problems.append(f"picture {src} did not load")
    if injected_scripts_ran(b, path):
        problems.append("a script put into the page ran")
    return problems
