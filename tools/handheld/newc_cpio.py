#!/usr/bin/env python3
"""Writes a directory tree as a cpio archive in the "newc" format, the one the
Linux kernel unpacks as an initramfs (no cpio tool needed on this machine):

    tools/handheld/newc_cpio.py <directory> <archive>

Files, directories and symbolic links, owned by root, in name order, with
their permission bits; times are zero, so the same tree gives the same bytes.
"""
import os
import stat
import sys


def header(ino, mode, nlink, size, name):
    fields = [ino, mode, 0, 0, nlink, 0, size, 0, 0, 0, 0, len(name) + 1, 0]
    return b"070701" + b"".join(b"%08X" % f for f in fields)


def pad(length):
    return b"\0" * ((4 - length % 4) % 4)


def entry(out, ino, mode, nlink, name, data=b""):
    encoded = name.encode()
    head = header(ino, mode, nlink, len(data), encoded) + encoded + b"\0"
    out.write(head + pad(len(head)))
    out.write(data + pad(len(data)))


def main(source, archive):
    paths = []
    for top, dirs, files in os.walk(source):
        dirs.sort()
        for name in sorted(dirs + files):
            paths.append(os.path.relpath(os.path.join(top, name), source))
    with open(archive, "wb") as out:
        for ino, path in enumerate(sorted(paths), start=1):
            full = os.path.join(source, path)
            info = os.lstat(full)
            mode = stat.S_IFMT(info.st_mode) | stat.S_IMODE(info.st_mode)
            if stat.S_ISLNK(info.st_mode):
                entry(out, ino, mode, 1, path, os.readlink(full).encode())
            elif stat.S_ISDIR(info.st_mode):
                entry(out, ino, mode, 2, path)
            elif stat.S_ISREG(info.st_mode):
                with open(full, "rb") as file:
                    entry(out, ino, mode, 1, path, file.read())
            else:
                sys.exit(f"{full}: not a file, directory or link")
        entry(out, 0, 0, 1, "TRAILER!!!")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
