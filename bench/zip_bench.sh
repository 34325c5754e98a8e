#!/usr/bin/env bash
# zip_bench.sh BUILD_DIR: packs the same ~200 MB folder (databases, logs,
# small files, already-compressed files; deterministic content) with
# YvoZip.dll under Wine and with Info-ZIP "zip -r -6" natively, and prints
# time and size ratios (YvoZip / Info-ZIP). Best of three rounds each.
# Goals: time ratio <= 1.2, size ratio <= 1.02.
set -eu
build=$(cd "${1:?usage: zip_bench.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
data="$build/bench-data/zip-v1"
out="$build/bench-out"
rounds=${ZIP_BENCH_ROUNDS:-3}

command -v zip >/dev/null || { echo "Info-ZIP zip is missing (apt-get install zip)" >&2; exit 1; }

if [ ! -f "$data/.done" ]; then
    rm -rf "$data"; mkdir -p "$data"
    python3 - "$data" <<'PY'
import os, random, struct, sys
root = sys.argv[1]
rng = random.Random(20240101)
words = ("the file meeting report tomorrow please check send ok thanks project "
         "version update server client message group notice review plan").split()
cjk = "你好我们今天明天会议文件发送收到谢谢项目版本更新服务器客户端消息群通知审核计划资料"
def sentence():
    parts = []
    for _ in range(rng.randint(3, 18)):
        if rng.random() < 0.5:
            parts.append(rng.choice(words))
        else:
            parts.append("".join(rng.choice(cjk) for _ in range(rng.randint(1, 4))))
    return " ".join(parts)
pool = []
for i in range(20000):
    ts = 1600000000 + i * 37
    body = sentence()
    if rng.random() < 0.15:
        body += '</MsgText><MsgAnnex Name="doc%d.pdf" FilePath="D:\\\\Yvo_Files\\\\10001\\\\doc%d.pdf" Size="%d"/>' % (i, i, rng.randint(1000, 9000000))
    pool.append(('<MsgUI Sender="u%d" Time="%d"><MsgText>%s</MsgText></MsgUI>' % (rng.randint(1, 400), ts, body)).encode("utf-8"))

def page(fill):
    cells = []
    used = 8
    while used < 4096 * fill:
        msg = rng.choice(pool)
        cell = struct.pack(">HQB", len(msg), rng.getrandbits(40), 3) + msg
        if used + len(cell) + 2 > 4096:
            break
        cells.append(cell)
        used += len(cell) + 2
    body = b"".join(cells)
    ptrs = b"".join(struct.pack(">H", 4096 - (i + 1) * 60 % 4000) for i in range(len(cells)))
    head = struct.pack(">BHHHB", 13, 0, len(cells), 4096 - len(body), 0)
    gap = 4096 - len(head) - len(ptrs) - len(body)
    return (head + ptrs + b"\0" * gap + body)[:4096]

def database(path, mb):
    with open(path, "wb") as f:
        f.write(b"SQLite format 3\0" + b"\0" * (4096 - 16))
        for _ in range(mb * 256 - 1):
            f.write(page(rng.uniform(0.55, 0.97)))

os.makedirs(os.path.join(root, "Yvo_Data", "10001"), exist_ok=True)
database(os.path.join(root, "Yvo_Data", "10001", "msg.db"), 90)
database(os.path.join(root, "Yvo_Data", "10001", "Contacts.db"), 15)
database(os.path.join(root, "Yvo_Data", "10001", "Cache.db"), 20)

logs = os.path.join(root, "Logs")
os.makedirs(logs, exist_ok=True)
for n in range(5):
    with open(os.path.join(logs, "Yvo%d.log" % n), "w", encoding="utf-8") as f:
        for i in range(32000):
            f.write("[C_Engine::Run L%06d] %s\n" % (rng.randint(1, 999999), sentence()))

pics = os.path.join(root, "Yvo_Files", "10001", "Image")
os.makedirs(pics, exist_ok=True)
for n in range(24):
    with open(os.path.join(pics, "图片 %03d.jpg" % n), "wb") as f:
        f.write(b"\xff\xd8\xff\xe0" + rng.randbytes(1250000))

small = os.path.join(root, "Yvo_Files", "10001", "RecvFile")
for n in range(1500):
    sub = os.path.join(small, "dir%02d" % (n % 30))
    os.makedirs(sub, exist_ok=True)
    with open(os.path.join(sub, "文件 %04d.xml" % n), "wb") as f:
        f.write(b"".join(rng.choice(pool) + b"\n" for _ in range(rng.randint(20, 160))))
PY
    touch "$data/.done"
fi

mkdir -p "$out"
. "$here/bench-lib.sh"
bench_start zipbench YvoZip

minof() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b + 0 < a + 0) print b; else print a }'; }
best_native=; best_native_cpu=; best_yvo=; best_yvo_cpu=
for r in $(seq "$rounds"); do
    rm -f "$out/infozip.zip" "$out/yvozip.zip"
    read -r native native_cpu < <(cd "$data" && /usr/bin/time -f "%e %U %S" zip -r -6 -q "$out/infozip.zip" . -x .done 2>&1 >/dev/null |
        awk '{ print $1, $2 + $3 }')
    read -r yvo yvo_cpu < <("$build/wine-run.sh" "$build/bin/zipbench.exe" "$(winpath "$out/yvozip.zip")" "$(winpath "$data")" | tr -d '\r')
    printf 'round %d: Info-ZIP %.2f s (cpu %.2f s), YvoZip %.2f s (cpu %.2f s)\n' "$r" "$native" "$native_cpu" "$yvo" "$yvo_cpu"
    best_native=$(minof "$best_native" "$native"); best_native_cpu=$(minof "$best_native_cpu" "$native_cpu")
    best_yvo=$(minof "$best_yvo" "$yvo"); best_yvo_cpu=$(minof "$best_yvo_cpu" "$yvo_cpu")
done
size_native=$(stat -c %s "$out/infozip.zip")
size_yvo=$(stat -c %s "$out/yvozip.zip")
input=$(du -sb --exclude=.done "$data" | cut -f1)
awk -v n="$best_native" -v nc="$best_native_cpu" -v y="$best_yvo" -v yc="$best_yvo_cpu" -v sn="$size_native" \
    -v sy="$size_yvo" -v in_="$input" -v load="$(cut -d' ' -f1 /proc/loadavg)" 'BEGIN {
    printf "input %.1f MB; Info-ZIP %.1f MB in %.2f s; YvoZip %.1f MB in %.2f s (load average %s)\n", in_ / 1e6, sn / 1e6, n, sy / 1e6, y, load
    printf "time ratio %.3f (goal <= 1.2); processor time ratio %.3f\n", y / n, yc / nc
    printf "size ratio %.4f (goal <= 1.02)\n", sy / sn
}'
# The archive must unpack to the same bytes.
if command -v unzip >/dev/null; then
    unzip -tq "$out/yvozip.zip" >/dev/null && echo "Info-ZIP unzip -t: YvoZip archive OK" || { echo "YvoZip archive fails unzip -t" >&2; exit 1; }
fi
