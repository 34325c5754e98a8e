#!/usr/bin/env python3
"""check-manifest.py [--require NAME]... FILE_OR_FOLDER...

Reads the manifest resource of every Windows executable given (a folder
stands for the .exe files in it) and compares the architecture it declares
with the machine type of the PE header. Windows refuses to start a program
whose own manifest names another architecture (side-by-side configuration
error); Wine does not check, so this reads the files themselves.

--require NAME: that executable must be among those found and carry a
manifest that names itself (assemblyIdentity) with an architecture.
Exit 0 when every file agrees, 1 otherwise (each fault on stderr).
"""
import os
import struct
import sys
import xml.etree.ElementTree as ET

MACHINES = {0x014C: "x86", 0x8664: "amd64", 0xAA64: "arm64"}
RT_MANIFEST = 24
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"


class PeError(Exception):
    pass


def read_pe(data):
    """Returns (machine, [manifest bytes, ...]) of one PE image."""
    if len(data) < 0x40 or data[:2] != b"MZ":
        raise PeError("not a PE file (no MZ header)")
    (pe,) = struct.unpack_from("<I", data, 0x3C)
    if pe + 24 > len(data) or data[pe:pe + 4] != b"PE\0\0":
        raise PeError("not a PE file (no PE signature)")
    machine, nsections, _, _, _, optsize, _ = struct.unpack_from("<HHIIIHH", data, pe + 4)
    opt = pe + 24
    if opt + optsize > len(data):
        raise PeError("optional header cut off")
    (magic,) = struct.unpack_from("<H", data, opt)
    if magic == 0x10B:
        dirs = opt + 96
    elif magic == 0x20B:
        dirs = opt + 112
    else:
        raise PeError("unknown optional header 0x%x" % magic)
    (ndirs,) = struct.unpack_from("<I", data, dirs - 4)
    if ndirs <= 2:
        return machine, []
    rsrc_rva, rsrc_size = struct.unpack_from("<II", data, dirs + 2 * 8)
    if rsrc_rva == 0 or rsrc_size == 0:
        return machine, []
    sections = []
    for i in range(nsections):
        off = opt + optsize + 40 * i
        vsize, vaddr, rawsize, rawptr = struct.unpack_from("<IIII", data, off + 8)
        sections.append((vaddr, max(vsize, rawsize), rawptr, rawsize))

    def at(rva, size):
        for vaddr, span, rawptr, rawsize in sections:
            if vaddr <= rva and rva + size <= vaddr + span:
                start = rawptr + (rva - vaddr)
                if rva - vaddr + size > rawsize or start + size > len(data):
                    raise PeError("resource data outside the file")
                return start
        raise PeError("resource address 0x%x in no section" % rva)

    base = at(rsrc_rva, 16)

    def entries(offset):
        if offset + 16 > rsrc_size:
            raise PeError("resource directory cut off")
        named, ids = struct.unpack_from("<HH", data, base + offset + 12)
        for i in range(named + ids):
            pos = base + offset + 16 + 8 * i
            if pos + 8 > base + rsrc_size:
                raise PeError("resource directory cut off")
            name, target = struct.unpack_from("<II", data, pos)
            yield name, target

    manifests = []
    for type_id, target in entries(0):
        if type_id != RT_MANIFEST or not target & 0x80000000:
            continue
        for _, name_target in entries(target & 0x7FFFFFFF):
            if not name_target & 0x80000000:
                continue
            for _, lang_target in entries(name_target & 0x7FFFFFFF):
                if lang_target & 0x80000000 or lang_target + 16 > rsrc_size:
                    raise PeError("manifest resource malformed")
                rva, size = struct.unpack_from("<II", data, base + lang_target)
                start = at(rva, size)
                manifests.append(data[start:start + size])
    return machine, manifests


def declared_architectures(manifest):
    """(own architecture or None, [dependency architectures]) of a manifest."""
    root = ET.fromstring(manifest.lstrip(b"\xef\xbb\xbf"))
    own = root.find(ASM_V1 + "assemblyIdentity")
    deps = [e.get("processorArchitecture")
            for e in root.iter(ASM_V1 + "assemblyIdentity") if e is not own]
    return (own.get("processorArchitecture") if own is not None else None), deps


def check(path):
    """Returns (faults, has own identity)."""
    with open(path, "rb") as f:
        machine, manifests = read_pe(f.read())
    arch = MACHINES.get(machine)
    if arch is None:
        return ["%s: unknown machine type 0x%04x" % (path, machine)], False
    faults, named = [], False
    for manifest in manifests:
        try:
            own, deps = declared_architectures(manifest)
        except ET.ParseError as e:
            faults.append("%s: manifest is not well-formed XML (%s)" % (path, e))
            continue
        if own is not None:
            named = True
            if own.lower() != arch:
                faults.append('%s: %s program, but its manifest declares processorArchitecture="%s"'
                              % (path, arch, own))
        for dep in deps:
            if dep is not None and dep != "*" and dep.lower() != arch:
                faults.append('%s: %s program depends on an assembly of processorArchitecture="%s"'
                              % (path, arch, dep))
    return faults, named


def main(argv):
    required, targets = [], []
    args = iter(argv)
    for a in args:
        if a == "--require":
            required.append(next(args, ""))
        else:
            targets.append(a)
    if not targets:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    files = []
    for t in targets:
        if os.path.isdir(t):
            files += sorted(os.path.join(t, n) for n in os.listdir(t) if n.lower().endswith(".exe"))
        else:
            files.append(t)
    faults, named = [], set()
    for path in files:
        try:
            f, has_identity = check(path)
        except (OSError, PeError, struct.error) as e:
            f, has_identity = ["%s: %s" % (path, e)], False
        faults += f
        if has_identity:
            named.add(os.path.basename(path).lower())
    for name in required:
        if name.lower() not in named:
            faults.append("%s: not found, or its manifest names no architecture of its own" % name)
    for fault in faults:
        print(fault, file=sys.stderr)
    if not faults:
        print("check-manifest: %d executables, every manifest matches its machine type" % len(files))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
