#!/usr/bin/env python3
"""Checks the web page archives of html_archive_sample in headless Chromium.

Each page is loaded from disk by Chromium, its scripts run (virtual time), and
the DOM it ends with is read back: what a user's browser would show."""
import os
import subprocess
import sys
import tempfile
import urllib.parse
from html.parser import HTMLParser

WORK = sys.argv[1]
CHROMIUM = os.environ.get("CHROMIUM", "chromium")
failures = []
passed = 0


def check(ok, what):
    global passed
    if ok:
        passed += 1
    else:
        failures.append(what)
        print("FAILED:", what)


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


profile = tempfile.mkdtemp(prefix="chromium-profile-")


def dom(path, query=""):
    url = "file://" + urllib.parse.quote(os.path.abspath(path)) + query
    out = subprocess.run(
        [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--user-data-dir=" + profile,
         "--virtual-time-budget=3000", "--dump-dom", url],
        capture_output=True, timeout=120)
    t = Tree()
    t.feed(out.stdout.decode("utf-8"))
    return t.root


def resolves(page, link, folder):
    """A relative link of `page` that names an existing file inside `folder`."""
    if not link or ":" in link.split("/")[0] or link.startswith("/") or "\\" in link:
        return False
    target = os.path.normpath(os.path.join(os.path.dirname(page), urllib.parse.unquote(link.split("#")[0])))
    return target.startswith(os.path.abspath(folder) + os.sep) and os.path.isfile(target)


def safe_dom(root, page, folder, scripts_allowed):
    """No element a message could have made: no script but ours, no handler,
    no style, no foreign link."""
    for n in root.walk():
        if n.tag == "script":
            check(scripts_allowed, f"{page}: a script element")
        check(n.tag not in ("style", "iframe", "object", "embed", "form", "base"), f"{page}: a {n.tag} element")
        for name, value in n.attrs.items():
            check(not name.startswith("on"), f"{page}: attribute {name} on {n.tag}")
            check(name != "style", f"{page}: style attribute on {n.tag}")
            if name in ("href", "src"):
                check(resolves(page, value, folder), f"{page}: {n.tag} {name}={value!r} resolves in the archive")
        if n.tag == "body":
            check("data-pwned" not in n.attrs, f"{page}: a message's script ran")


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
        root = dom(page)
        pages.append((page, root))
        nxt = prev = None
        for n in root.walk():
            if n.tag == "a" and n.attrs.get("rel") == "next":
                nxt = n.attrs["href"]
            if n.tag == "a" and n.attrs.get("rel") == "prev":
                prev = n.attrs["href"]
        if previous:
            check(prev and os.path.normpath(os.path.join(os.path.dirname(page), prev)) == previous,
                  f"{page}: previous link goes back")
        else:
            check(prev is None, f"{page}: first page has no previous link")
        previous = page
        page = os.path.normpath(os.path.join(os.path.dirname(page), nxt)) if nxt else None
        if page:
            check(resolves(previous, nxt, folder), f"{previous}: next link resolves")
        if len(pages) > 50:
            break
    return pages


# --- demo data: index, filter, a conversation's pages -----------------------
demo = os.path.join(WORK, "demo")
index = os.path.join(demo, "index.html")
root = dom(index)
safe_dom(root, index, demo, scripts_allowed=True)
rows = [n for n in root.walk() if n.tag == "tr" and n.parent.tag == "tbody"]
check(len(rows) >= 6, f"index lists the conversations ({len(rows)})")
kinds = {r.children[0].text() for r in rows if isinstance(r.children[0], Node)}
check({"会话消息", "接收的文件", "广播消息", "通知"} <= kinds, f"index has the record kinds: {sorted(kinds)}")
ends = [r.children[4].text().split(" – ")[-1] for r in rows if isinstance(r.children[4], Node)]
check(ends == sorted(ends, reverse=True), "index is newest first")
box = [n for n in root.walk() if n.tag == "input" and n.attrs.get("id") == "q"]
check(box and "hidden" not in box[0].attrs, "the filter script ran and shows the box")

# The filter narrows the list to the rows holding the typed text.
first_title = rows[0].children[1].text()
needle = first_title[:4]
froot = dom(index, "?q=" + urllib.parse.quote(needle))
frows = [n for n in froot.walk() if n.tag == "tr" and n.parent.tag == "tbody"]
shown = [r for r in frows if "hidden" not in r.attrs]
check(0 < len(shown) < len(frows) or all(needle.lower() in r.text().lower() for r in frows),
      f"filter {needle!r} narrows the list ({len(shown)} of {len(frows)})")
check(all(needle.lower() in r.text().lower() for r in shown), "filter shows only matching rows")
check(all(needle.lower() not in r.text().lower() for r in frows if "hidden" in r.attrs), "filter hides only others")
nroot = dom(index, "?q=" + urllib.parse.quote("no such words zzz"))
check(all("hidden" in r.attrs for r in nroot.walk() if r.tag == "tr" and r.parent.tag == "tbody"),
      "filter with no match hides every row")

header, want = expected("demo-expect.txt")
first = os.path.join(demo, header.split()[1] + "-1.html")
check(os.path.isfile(first), f"{first} exists")
pages = follow_pages(first, demo)
got = []
for page, proot in pages:
    safe_dom(proot, page, demo, scripts_allowed=False)
    got += articles(proot)
    check(any(n.tag == "h2" and "day" in n.classes() for n in proot.walk()), f"{page}: date headings")
check(len(pages) == (len(want) + 99) // 100, f"{len(want)} messages make {len(pages)} pages of 100")
check(got == want, f"messages in order ({len(got)} shown, {len(want)} stored)")

# Files and pictures: every file-kind page links only to copies that exist.
for kind in ("2", "3"):
    folder = os.path.join(demo, kind)
    if not os.path.isdir(folder):
        continue
    for name in sorted(os.listdir(folder))[:2]:
        page = os.path.join(folder, name)
        proot = dom(page)
        safe_dom(proot, page, demo, scripts_allowed=False)
        links = [n for n in proot.walk() if n.tag == "a" and "file" in n.classes()]
        check(len(links) > 0, f"{page}: attachments are linked")
emots = [n for _, proot in pages for n in proot.walk() if n.tag == "img" and "emot" in n.classes()]
check(len(emots) > 0, "emoticons show as the Emoticon folder's picture")

# --- hostile messages ---------------------------------------------------------
hostile = os.path.join(WORK, "hostile")
_, want = expected("hostile-expect.txt")
hindex = os.path.join(hostile, "index.html")
hroot = dom(hindex)
safe_dom(hroot, hindex, hostile, scripts_allowed=True)
title = [n for n in hroot.walk() if n.tag == "title"][0].text()
check(title == "聊天记录", "index title unchanged")
page = os.path.join(hostile, "0", "42-1.html")
proot = dom(page)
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
check(len(pics) == 1, "the picture inside the data shows, the remote one does not")

# --- an archive updated after the client deleted messages ------------------------
update = os.path.join(WORK, "update")
header, want = expected("update-expect.txt")
uindex = os.path.join(update, "index.html")
uroot = dom(uindex)
safe_dom(uroot, uindex, update, scripts_allowed=True)
titles = [r.children[1].text() for r in uroot.walk() if r.tag == "tr" and r.parent.tag == "tbody"]
check(sorted(titles) == sorted(["更新的会话", "已删除的会话", "新的群"]),
      f"the index keeps the deleted conversation and adds the new one: {titles}")
pages = follow_pages(os.path.join(update, header.split()[1] + "-1.html"), update)
got = []
for page, proot in pages:
    safe_dom(proot, page, update, scripts_allowed=False)
    got += articles(proot)
check(got == want, f"deleted messages kept and new ones added, in order: {got}")
gone = os.path.join(update, "0", "78-1.html")
check(os.path.isfile(gone) and articles(dom(gone)) == ["only in the archive"], "the deleted conversation's page stays")
added = os.path.join(update, "1", "79-1.html")
check(os.path.isfile(added) and articles(dom(added)) == ["a new group"], "the new conversation has its page")

print(f"html archive in chromium: {passed} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
