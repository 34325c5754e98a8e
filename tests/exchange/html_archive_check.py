#!/usr/bin/env python3
"""Checks the web page archives of html_archive_sample in a real browser engine.

Usage: html_archive_check.py ENGINE WORK   (ENGINE: chromium or webkit)

Each page is loaded from disk by the engine (file://, no server), its scripts
run, and the DOM it ends with is read back: what a user's browser would show.
The checks of page_problems (policy, stylesheet, pictures) are themselves
checked: on copies of the archive with the policy removed or weakened, the
stylesheet or a picture missing, they must find the fault."""
import os
import re
import shutil
import sys
import tempfile
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import html_browser  # noqa: E402
from html_browser import Node, page_problems  # noqa: E402

ENGINE, WORK = sys.argv[1], os.path.abspath(sys.argv[2])
failures = []
passed = 0


def check(ok, what):
    global passed
    if ok:
        passed += 1
    else:
        failures.append(what)
        print("FAILED:", what, flush=True)


try:
    b = html_browser.Browser(ENGINE)
except html_browser.Missing as e:
    print(f"SKIPPED: {ENGINE}: {e}")
    sys.exit(html_browser.SKIP)


def resolves(page, link, folder):
    """A relative link of `page` that names an existing file inside `folder`."""
    if not link or ":" in link.split("/")[0] or link.startswith("/") or "\\" in link:
        return False
    target = os.path.normpath(os.path.join(os.path.dirname(page), urllib.parse.unquote(link.split("#")[0])))
    return target.startswith(os.path.abspath(folder) + os.sep) and os.path.isfile(target)


def target(page, link):
    return os.path.normpath(os.path.join(os.path.dirname(page), urllib.parse.unquote(link.split("#")[0])))


def safe_dom(root, page, folder, scripts_allowed):
    """No element a message could have made: no script but ours, no handler,
    no style, no foreign link."""
    for n in root.walk():
        if n.tag == "script":
            check(scripts_allowed and not n.attrs, f"{page}: a script element {n.attrs}")
        check(n.tag not in ("style", "iframe", "object", "embed", "base"), f"{page}: a {n.tag} element")
        for name, value in n.attrs.items():
            check(not name.startswith("on"), f"{page}: attribute {name} on {n.tag}")
            check(name != "style", f"{page}: style attribute on {n.tag}")
            if name in ("href", "src"):
                check(resolves(page, value, folder) or (value.startswith("#") and n.tag == "a"),
                      f"{page}: {n.tag} {name}={value!r} resolves in the archive")
        if n.tag == "body":
            check("data-pwned" not in n.attrs, f"{page}: a message's script ran")


def page_ok(page, script):
    for p in page_problems(b, page, script):
        check(False, f"{page}: {p}")
    check(True, f"{page}: policy, stylesheet and pictures")


def articles(root):
    out = []
    for n in root.walk():
        if n.tag == "article":
            texts = [d for d in n.walk() if d.tag == "div" and "t" in d.classes()]
            out.append(texts[0].text() if texts else "-")
    return out


def expected(name):
    lines = open(os.path.join(WORK, name), encoding="ascii").read().split("\n")
    return lines[0], [("-" if l == "-" else bytes.fromhex(l).decode("utf-8")) for l in lines[1:] if l]


def follow_pages(first, folder):
    """The pages from `first` on by their "next" links; each links back."""
    pages, page, previous = [], first, None
    while page:
        root = b.dom(page)
        pages.append((page, root))
        nxt = prev = None
        for n in root.walk():
            if n.tag == "a" and n.attrs.get("rel") == "next":
                nxt = n.attrs["href"]
            if n.tag == "a" and n.attrs.get("rel") == "prev":
                prev = n.attrs["href"]
        if previous:
            check(prev and target(page, prev) == previous, f"{page}: previous link goes back")
        else:
            check(prev is None, f"{page}: first page has no previous link")
        previous = page
        page = target(page, nxt) if nxt else None
        if page:
            check(resolves(previous, nxt, folder), f"{previous}: next link resolves")
        if len(pages) > 50:
            break
    return pages


def rows_of(root, table_id):
    table = [n for n in root.walk() if n.tag == "table" and n.attrs.get("id") == table_id]
    return [n for n in table[0].walk() if n.tag == "tr" and n.parent.tag == "tbody"] if table else []


def cells(row):
    return [c for c in row.children if isinstance(c, Node) and c.tag == "td"]


EXPORT_LINE = re.compile(r"导出于 \d{4}-\d\d-\d\d \d\d:\d\d（时间均为 UTC[+-]\d\d:\d\d[^）]*） · 帐号 (.+) · Tovel \d+\.\d+\.\d+$")


def export_account(root, page):
    lines = [n.text() for n in root.walk() if n.tag == "p" and "export" in n.classes()]
    m = EXPORT_LINE.match(lines[0]) if len(lines) == 1 else None
    check(m is not None, f"{page}: names export time, time zone, account and version: {lines}")
    return m.group(1) if m else None


# --- demo data: index, filter, a conversation's pages ---------------------
demo = os.path.join(WORK, "demo")
index = os.path.join(demo, "index.html")
page_ok(index, script=True)
root = b.dom(index)
safe_dom(root, index, demo, scripts_allowed=True)
check(export_account(root, index) == "zhangwei (88002)", "the index names the account")
rows = rows_of(root, "list")
check(len(rows) >= 6, f"index lists the conversations ({len(rows)})")
kinds = {cells(r)[0].text() for r in rows}
check({"会话消息", "接收的文件", "广播消息", "通知"} <= kinds, f"index has the record kinds: {sorted(kinds)}")
ends = [cells(r)[4].text().split(" – ")[-1] for r in rows]
check(ends == sorted(ends, reverse=True), "index is newest first")
box = [n for n in root.walk() if n.tag == "input" and n.attrs.get("id") == "q"]
check(box and "hidden" not in box[0].attrs, "the filter script ran and shows the box")

# The filter narrows the list to the rows holding the typed text.
first_title = cells(rows[0])[1].text()
needle = first_title[:4]
frows = rows_of(b.dom(index, "?q=" + urllib.parse.quote(needle)), "list")
shown = [r for r in frows if "hidden" not in r.attrs]
check(0 < len(shown) < len(frows) or all(needle.lower() in r.text().lower() for r in frows),
      f"filter {needle!r} narrows the list ({len(shown)} of {len(frows)})")
check(all(needle.lower() in r.text().lower() for r in shown), "filter shows only matching rows")
check(all(needle.lower() not in r.text().lower() for r in frows if "hidden" in r.attrs), "filter hides only others")
nrows = rows_of(b.dom(index, "?q=" + urllib.parse.quote("no such words zzz")), "list")
check(all("hidden" in r.attrs for r in nrows), "filter with no match hides every row")

header, want = expected("demo-expect.txt")
stem = header.split()[1]  # "<kind>/<id>"
first = os.path.join(demo, stem + "-1.html")
check(os.path.isfile(first), f"{first} exists")
pages = follow_pages(first, demo)
got, anchors = [], []
for page, proot in pages:
    safe_dom(proot, page, demo, scripts_allowed=False)
    got += articles(proot)
    anchors += [n.attrs.get("id") for n in proot.walk() if n.tag == "article"]
    days = [n for n in proot.walk() if n.tag == "h2" and "day" in n.classes()]
    check(days and all(re.fullmatch(r"d\d{4}-\d\d-\d\d", n.attrs.get("id", "")) for n in days),
          f"{page}: every day heading is an anchor")
check(len(pages) == (len(want) + 99) // 100, f"{len(want)} messages make {len(pages)} pages of 100")
check(got == want, f"messages in order ({len(got)} shown, {len(want)} stored)")
check(anchors == [f"m{i}" for i in range(1, len(want) + 1)], "every message has its anchor, numbered in order")
page_ok(pages[-1][0], script=False)
check(export_account(pages[-1][1], pages[-1][0]) == "zhangwei (88002)", "a message page names the account")

# The user's own messages look different from the others'.
b.open(pages[0][0])
colours = b.js("var f=function(s){var e=document.querySelector(s);return e?getComputedStyle(e).backgroundColor:null;};"
               "return [f('article.m.me'), f('article.m:not(.me)')];")
check(None not in colours and colours[0] != colours[1], f"own messages have their own colour: {colours}")

# A dark theme that follows the system: the stylesheet has one, and (where the
# engine can pretend the system is dark) it applies.
css = open(os.path.join(demo, "style.css"), encoding="utf-8").read()
m = re.search(r"@media \(prefers-color-scheme:\s*dark\)\s*\{\s*:root\s*\{([^}]*)\}", css)
dark = bool(m and "--bg:" in m.group(1) and "--fg:" in m.group(1) and "var(--bg)" in css)
check(dark, "the stylesheet has a dark theme for prefers-color-scheme: dark")
if ENGINE == "chromium":
    light = b.js("return getComputedStyle(document.documentElement).backgroundColor")
    b.driver.execute_cdp_cmd("Emulation.setEmulatedMedia",
                             {"features": [{"name": "prefers-color-scheme", "value": "dark"}]})
    darkbg = b.js("return getComputedStyle(document.documentElement).backgroundColor")
    b.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": []})
    check(light != darkbg, f"a dark system gives a dark page ({light} -> {darkbg})")

# The page list: every page with its dates, a jump to a date; reached from
# every page and from the index, which also links the newest page.
kind_folder, conv_id = stem.split("/")
listing = os.path.join(demo, kind_folder, conv_id + "-list.html")
page_ok(listing, script=True)
lroot = b.dom(listing)
safe_dom(lroot, listing, demo, scripts_allowed=True)
prow = rows_of(lroot, "pages")
check([target(listing, [n for n in r.walk() if n.tag == "a"][0].attrs["href"]) for r in prow] == [p for p, _ in pages],
      "the page list links every page in order")
for page, proot in pages:
    check(any(n.tag == "a" and target(page, n.attrs.get("href", "")) == listing for n in proot.walk()),
          f"{page}: links the page list")
row = [r for r in rows if any(n.tag == "a" and target(index, n.attrs.get("href", "")) == first for n in r.walk())]
check(len(row) == 1, "the index links the conversation's oldest page")
if row:
    links = [target(index, n.attrs["href"]) for n in row[0].walk() if n.tag == "a"]
    check(listing in links, "the index links the page list")
    check(len(pages) < 2 or pages[-1][0] in links, "the index links the newest page")
days = [n for n in lroot.walk() if n.tag == "a" and "data-day" in n.attrs]
check(len(days) > 2, f"the page list names the days ({len(days)})")
if len(days) > 2:
    middle = days[len(days) // 2]
    day = middle.attrs["data-day"]
    b.open(listing, "?d=" + day, wait_for=lambda d: "-list.html" not in d.current_url)
    url = b.url()
    check(url.endswith("#d" + day), f"jump to {day} goes to its day: {url}")
    check(b.js("var e=document.getElementById(arguments[0]);return !!e&&e.tagName==='H2';", "d" + day),
          f"the page jumped to shows {day}")

# Message search from the index, over every page of every conversation.
def search(folder, words):
    idx = os.path.join(folder, "index.html")
    root = b.dom(idx, "?s=" + urllib.parse.quote(words),
                 wait_for=lambda d: d.execute_script(
                     "var s=document.getElementById('status');return !!s&&/^找到/.test(s.textContent)"))
    status = [n.text() for n in root.walk() if n.attrs.get("id") == "status"]
    hits = [n for n in root.walk() if n.tag == "li" and "hit" in n.classes()]
    links = [[a for a in h.walk() if a.tag == "a"][0].attrs.get("href", "") for h in hits]
    return (status[0] if status else ""), hits, links, root


last_text = next(t for t in reversed(want) if t != "-" and len(t) >= 6)
words = last_text[-6:]
status, hits, links, sroot = search(demo, words)
safe_dom(sroot, index, demo, scripts_allowed=True)
mine = [l for l in links if l.startswith(stem + "-")]
wanted = sum(1 for t in want if words.lower() in t.lower())
check(status.startswith("找到") and "无法载入" not in status, f"search of {words!r} completes: {status!r}")
check(len(mine) == wanted, f"search of {words!r} finds each of its {wanted} messages in the conversation ({len(mine)})")
for link in mine[-2:]:
    m = re.fullmatch(r"(.+\.html)#(m\d+)", link)
    check(m is not None and resolves(index, link, demo), f"result {link} names a page and a message")
    if m:
        b.open(os.path.join(demo, m.group(1)))
        text = b.js("var e=document.getElementById(arguments[0]);return e?e.textContent:null;", m.group(2))
        check(text is not None and words.lower() in text.lower(), f"result {link} leads to the message")
status, hits, _, _ = search(demo, "no such words zzz")
check(status.startswith("找到 0 ") and not hits, f"a search without match says so: {status!r}")

# Files and pictures: every file-kind page links only to copies that exist.
for kind in ("2", "3"):
    folder = os.path.join(demo, kind)
    if not os.path.isdir(folder):
        continue
    for name in sorted(n for n in os.listdir(folder) if not n.endswith("-list.html"))[:2]:
        page = os.path.join(folder, name)
        proot = b.dom(page)
        safe_dom(proot, page, demo, scripts_allowed=False)
        links = [n for n in proot.walk() if n.tag == "a" and "file" in n.classes()]
        check(len(links) > 0, f"{page}: attachments are linked")
emots = [n for _, proot in pages for n in proot.walk() if n.tag == "img" and "emot" in n.classes()]
check(len(emots) > 0, "emoticons show as the Emoticon folder's picture")

# --- hostile messages ---------------------------------------------------------
hostile = os.path.join(WORK, "hostile")
_, want = expected("hostile-expect.txt")
hindex = os.path.join(hostile, "index.html")
page_ok(hindex, script=True)
hroot = b.dom(hindex)
safe_dom(hroot, hindex, hostile, scripts_allowed=True)
title = [n for n in hroot.walk() if n.tag == "title"][0].text()
check(title == "聊天记录", "index title unchanged")
check(export_account(hroot, hindex) == "<b>帐号</b>", "a hostile account name is text")
page = os.path.join(hostile, "0", "42-1.html")
page_ok(page, script=False)
proot = b.dom(page)
safe_dom(proot, page, hostile, scripts_allowed=False)
got = articles(proot)
check(len(got) == len(want), f"every hostile message has its place ({len(got)} of {len(want)})")
for i, (g, w) in enumerate(zip(got, want)):
    check(g == w, f"hostile message {i} shown as text: {g[:60]!r} != {w[:60]!r}")
h1 = [n for n in proot.walk() if n.tag == "h1"][0].text()
check("onerror" in h1 and not [n for n in proot.walk() if n.tag == "img" and n.attrs.get("src") == "x"],
      "a hostile title is text")
files = [n for n in proot.walk() if n.tag == "a" and "file" in n.classes()]
check(sorted(n.text() for n in files) == ["CON.txt", "odd"], f"only the files inside the data are linked: "
      f"{[n.text() for n in files]}")
check(any(n.attrs.get("href", "").endswith("_CON.txt") for n in files), "a reserved name gets a safe copy")
pics = [n for n in proot.walk() if n.tag == "img" and "pic" in n.classes()]
check(len(pics) == 1 and pics[0].attrs.get("loading") == "lazy", "the picture inside the data shows, lazily; "
      "the remote one does not")

# Hostile texts are found by the search and shown as text, never as markup.
for i, w in enumerate(want):
    if w == "-" or len(w) > 200 or "\n" in w or "\t" in w:  # a search box holds one line
        continue
    words = w[:40]
    status, hits, links, sroot = search(hostile, words)
    safe_dom(sroot, hindex, hostile, scripts_allowed=True)
    check(any(l == f"0/42-1.html#m{i + 1}" for l in links), f"hostile message {i} is found at its anchor: {links}")
    snips = [n.text() for h in hits for n in h.walk() if "snip" in n.classes()]
    check(any(words in s for s in snips), f"hostile message {i} is shown as text in the results")

# --- an archive updated after the client deleted messages ------------------------
# Exported, then updated after the client deleted messages and a whole
# conversation and new ones came: what was deleted is still shown and found
# by the search, what came is added and found too.
update = os.path.join(WORK, "update")
header, want = expected("update-expect.txt")
ustem = header.split()[1]
uindex = os.path.join(update, "index.html")
page_ok(uindex, script=True)
uroot = b.dom(uindex)
safe_dom(uroot, uindex, update, scripts_allowed=True)
titles = [cells(r)[1].text() for r in rows_of(uroot, "list")]
check(sorted(titles) == sorted(["更新的会话", "已删除的会话", "新的群"]),
      f"the index keeps the deleted conversation and adds the new one: {titles}")
upages = follow_pages(os.path.join(update, ustem + "-1.html"), update)
got, anchors = [], []
for page, proot in upages:
    safe_dom(proot, page, update, scripts_allowed=False)
    got += articles(proot)
    anchors += [n.attrs.get("id") for n in proot.walk() if n.tag == "article"]
check(got == want, f"deleted messages kept and new ones added, in order: {got}")
check(anchors == [f"m{i}" for i in range(1, len(want) + 1)], f"the anchors number on across the update: {anchors}")
page_ok(upages[-1][0], script=False)
ulist = os.path.join(update, ustem + "-list.html")
page_ok(ulist, script=True)
lroot = b.dom(ulist)
safe_dom(lroot, ulist, update, scripts_allowed=True)
listed = [target(ulist, [n for n in r.walk() if n.tag == "a"][0].attrs["href"]) for r in rows_of(lroot, "pages")]
check(listed == [p for p, _ in upages], f"the page list names the earlier pages and the new ones: {listed}")
dates = [cells(r)[1].text() for r in rows_of(lroot, "pages")]
check(len(dates) == len(upages) and all(re.fullmatch(r"\d{4}-\d\d-\d\d( – \d{4}-\d\d-\d\d)?", d) for d in dates),
      f"every page of the list has its dates, the earlier ones too: {dates}")
for page, proot in upages:
    check(any(n.tag == "a" and target(page, n.attrs.get("href", "")) == ulist for n in proot.walk()),
          f"{page}: links the page list")
for words, where in [("kept 0", ustem + "-1.html#m1"), ("kept 5", ustem + "-2.html#m6"),
                     ("new 2", ustem + "-3.html#m9"), ("only in the archive", "0/78-1.html#m1"),
                     ("a new group", "1/79-1.html#m1")]:
    status, hits, links, sroot = search(update, words)
    safe_dom(sroot, uindex, update, scripts_allowed=True)
    check(status.startswith("找到 1 ") and "无法载入" not in status, f"search of {words!r} is complete: {status!r}")
    check(links == [where], f"search finds {words!r} at {where}: {links}")
    if links and resolves(uindex, links[0], update):
        b.open(os.path.join(update, links[0].split("#")[0]))
        text = b.js("var e=document.getElementById(arguments[0]);return e?e.textContent:null;", links[0].split("#")[1])
        check(text is not None and words in text, f"result {links[0]} leads to {words!r}")

# An archive from before the search: the index lacks its earlier messages,
# and the search says its result is incomplete.
older = os.path.join(tempfile.mkdtemp(prefix="older-", dir=WORK), "a")
shutil.copytree(update, older)
listing_js = os.path.join(older, "search", "index.js")
js = open(listing_js, encoding="utf-8").read()
check(js.endswith("],0);\n"), "the search list says every message is indexed")
open(listing_js, "w", encoding="utf-8").write(js[:-len("],0);\n")] + "],6);\n")
status, _, _, _ = search(older, "new 2")
check(status.startswith("找到 1 ") and "6 条消息不在索引中" in status and "不完整" in status,
      f"a search over an archive with unindexed messages says so: {status!r}")

# Messages indexed twice (an update that indexed again what an export that
# could not finish a conversation had indexed) are found once.
twice = os.path.join(tempfile.mkdtemp(prefix="twice-", dir=WORK), "a")
shutil.copytree(update, twice)
parts = sorted(n for n in os.listdir(os.path.join(twice, "search")) if n != "index.js")
for n in parts:
    shutil.copy(os.path.join(twice, "search", n), os.path.join(twice, "search", "9" + n))
listing_js = os.path.join(twice, "search", "index.js")
js = open(listing_js, encoding="utf-8").read()
js = js[:-len("],0);\n")] + "".join(',"search/9' + n + '"' for n in parts) + "],0);\n"
open(listing_js, "w", encoding="utf-8").write(js)
status, _, links, _ = search(twice, "new 2")
check(status.startswith("找到 1 ") and "无法载入" not in status and len(links) == 1,
      f"a message indexed twice is found once: {status!r} {links}")

# --- the checks find what they are meant to find --------------------------
# Copies of the hostile archive, each with one fault; page_problems must
# report each fault, in this engine.
def mutated(name, change):
    folder = tempfile.mkdtemp(prefix="mutant-", dir=WORK)
    copy = os.path.join(folder, "a")
    shutil.copytree(hostile, copy)
    change(copy)
    return copy


def edit(rel, old, new):
    def change(copy):
        p = os.path.join(copy, rel)
        text = open(p, encoding="utf-8").read()
        assert old in text, (rel, old)
        open(p, "w", encoding="utf-8").write(text.replace(old, new, 1))
    return change


def remove(rel):
    return lambda copy: os.remove(os.path.join(copy, rel))


msg_page = os.path.join("0", "42-1.html")
csp_meta = re.search(r'<meta http-equiv="Content-Security-Policy"[^>]*>\n',
                     open(os.path.join(hostile, msg_page), encoding="utf-8").read()).group(0)
mutants = [
    ("the policy removed", msg_page, False, edit(msg_page, csp_meta, "")),
    ("scripts allowed inline", msg_page, False, edit(msg_page, "script-src 'none'", "script-src 'unsafe-inline'")),
    ("pictures from anywhere", msg_page, False, edit(msg_page, "img-src 'self'", "img-src *")),
    ("styles allowed inline", msg_page, False, edit(msg_page, "style-src 'self'", "style-src 'self' 'unsafe-inline'")),
    ("the policy without default-src", "index.html", True, edit("index.html", "default-src 'none'; ", "")),
    ("scripts from any local file", "index.html", True, edit("index.html", "' 'strict-dynamic'", "' 'self'")),
    ("the policy as a plain meta", msg_page, False, edit(msg_page, 'http-equiv="Content-Security-Policy"',
                                                         'name="Content-Security-Policy"')),
    ("the stylesheet missing", msg_page, False, remove("style.css")),
    ("a picture missing", msg_page, False, remove(os.path.join("files", "photo.png"))),
]
check(not page_problems(b, os.path.join(hostile, msg_page), False), "the unchanged page passes")
for what, rel, script, change in mutants:
    copy = mutated(what, change)
    problems = page_problems(b, os.path.join(copy, rel), script)
    check(problems, f"the checks find {what}")
    print(f"  {what}: {problems[:2]}", flush=True)

# A search index file that does not load makes the search say its result is incomplete.
copy = mutated("index part", lambda c: os.remove(os.path.join(c, "search", sorted(
    n for n in os.listdir(os.path.join(c, "search")) if n != "index.js")[0])))
status, _, _, _ = search(copy, "links")
check("无法载入" in status and "不完整" in status, f"a missing index file is reported: {status!r}")

b.quit()
print(f"html archive in {ENGINE}: {passed} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
