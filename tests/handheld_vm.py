#!/usr/bin/env python3
"""The handheld package on KMS/DRM, drawn, in an arm64 virtual machine:

    tests/handheld_vm.py <unpacked package> <native nyrel-stack> <vm directory>

qemu-system-aarch64 (TCG, a Cortex-A53 like the handhelds') boots Debian 12's
arm64 kernel with the initramfs and the read-only root image that
tools/handheld/aarch64_vm.sh made, with a virtio GPU of 640 x 480 (Mesa's kms_swrast
draws into its dumb buffers) and a virtio keyboard. A second disk carries
the package and the guest's script, which starts the package's own entry
with no display server, so it takes raylib's KMS/DRM platform (lib/drm/):

- Home, taken from the virtual display (the monitor's screendump), equals
  Home of the native build given, drawn at 640 x 480 on Xvfb through the
  same Mesa (softpipe), with motion off so the screen holds still;
- SIGTERM ends the program with status 0, and the progress file is left as
  it was (nothing changed);
- raylib's warnings of its DRM platform's start are not printed: the one
  line is that the machine has no sound card.

Every wait is for a
condition on the screen or the serial line, bounded so that a stuck guest
fails the test instead of hanging it (NYREL_VM_TIMEOUT seconds for each,
default 300). NYREL_KEEP_TEST_FILES=1 keeps the work directory. Exits
non-zero on a failure.
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

GLOW = (0xCC, 0xF9, 0x80)
WIDTH, HEIGHT = 640, 480
TIMEOUT = float(os.environ.get("NYREL_VM_TIMEOUT", "300"))
# Home's menu rows without a stored run, 33 px apart (src/visual/layout.hpp:
# HOME_ROW_TOP and HOME_ROW_PITCH): the bar of the highlighted one is GLOW
# at x 27.
ROWS = {"New run": 253, "How to play": 286, "Settings": 319, "Replays": 352, "Exit to launcher": 385}
T_TILE = (0xBB, 0x9E, 0xFB)
PROGRESS = '{"options":{"music":false,"sound":false,"ghost":true,"motion":false}}'

# Three starts of the package's entry. The first draws through softpipe, as
# the native build does, for the comparison (softpipe takes seconds a frame
# on the emulated core); the other two through kms_swrast's default
# llvmpipe, at a few frames a second, with the default progress (motion on,
# so that a live Home moves).
GUEST_SCRIPT = """\
export HOME=/tmp PELLAN_LANG=en_US.UTF-8 MESA_SHADER_CACHE_DISABLE=true
echo "guest: start 1"
PELLAN_SAVE_DIR=/test/still GALLIUM_DRIVER=softpipe /test/package/nyrel-stack > /test/out1.txt 2> /test/err1.txt < /dev/null &
pid=$!
read -r line
kill -TERM $pid
wait $pid
echo "guest: still $?"
export PELLAN_SAVE_DIR=/test/saves
echo "guest: start 2"
/test/package/nyrel-stack > /test/out2.txt 2> /test/err2.txt < /dev/null
echo "guest: exit $?"
echo "guest: start 3"
/test/package/nyrel-stack > /test/out3.txt 2> /test/err3.txt < /dev/null &
pid=$!
read -r line
kill -TERM $pid
wait $pid
echo "guest: term $?"
"""

failures = 0


def check(what, condition, detail=""):
    global failures
    if condition:
        print(f"ok: {what}")
    else:
        failures += 1
        print(f"FAILED: {what}" + (f" ({detail})" if detail else ""))
    sys.stdout.flush()
    return condition


def read_ppm(path):
    """Width, height and the RGB bytes of a binary PPM (P6, maxval 255)."""
    data = Path(path).read_bytes()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at) + 1
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    if fields[0] != b"P6" or fields[3] != b"255":
        raise ValueError(f"{path}: not a PPM of 8-bit channels")
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[at + 1:at + 1 + width * height * 3]


class Shot:
    def __init__(self, path):
        self.width, self.height, self.pixels = read_ppm(path)

    def at(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.pixels[i:i + 3])

    def differences(self, other):
        """Pixels that differ, and the largest channel difference."""
        if (self.width, self.height) != (other.width, other.height):
            return self.width * self.height, 255
        count, largest = 0, 0
        a, b = self.pixels, other.pixels
        for i in range(0, len(a), 3):
            if a[i:i + 3] != b[i:i + 3]:
                count += 1
                largest = max(largest, abs(a[i] - b[i]), abs(a[i + 1] - b[i + 1]), abs(a[i + 2] - b[i + 2]))
        return count, largest


def select_screen(shot):
    return shot.at(28, 147) == T_TILE


def get_ready(shot):
    return shot.at(235, 234) == GLOW


def home(shot, row):
    return shot.at(320, 1) == GLOW and shot.at(27, ROWS[row]) == GLOW


def wait_for(condition, what, timeout=TIMEOUT, pause=0.5):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(pause)
    print(f"  timed out after {timeout:.0f} s waiting for {what}")
    return None


def native_home(program, work):
    """Home of the native build at 640 x 480 on its own Xvfb, once it holds still."""
    display = None
    for number in range(140, 200):
        if not Path(f"/tmp/.X11-unix/X{number}").exists() and not Path(f"/tmp/.X{number}-lock").exists():
            display = f":{number}"
            break
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", f"{WIDTH}x{HEIGHT}x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    saves = work / "native-saves"
    saves.mkdir()
    (saves / "progress.json").write_text(PROGRESS)
    environment = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "DISPLAY": display, "HOME": str(work),
                   "PELLAN_SAVE_DIR": str(saves), "PELLAN_LANG": "en_US.UTF-8", "LIBGL_ALWAYS_SOFTWARE": "1",
                   "GALLIUM_DRIVER": "softpipe"}
    game = None
    try:
        if not wait_for(lambda: Path(f"/tmp/.X11-unix/X{display[1:]}").exists(), "Xvfb", 30, 0.1):
            return None
        game = subprocess.Popen([program], env=environment, cwd=work, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        path = work / "native.ppm"
        previous = []

        def still_home():
            subprocess.run(["import", "-display", display, "-window", "root", "-depth", "8", f"ppm:{path}"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if not path.exists():
                return None
            shot = Shot(path)
            same = previous and previous[0].pixels == shot.pixels
            previous[:] = [shot]
            return shot if same and home(shot, "New run") else None

        return wait_for(still_home, "the native build's Home", 60, 0.3)
    finally:
        if game is not None:
            game.terminate()
            game.wait()
        xvfb.terminate()
        xvfb.wait()


class Machine:
    """The virtual machine, its monitor and its serial line."""

    def __init__(self, vm, disk, work):
        self.work = work
        self.lines = []
        self.monitor_path = work / "monitor.sock"
        self.serial_path = work / "serial.sock"
        self.console = open(work / "console.txt", "wb")
        self.process = subprocess.Popen([
            "qemu-system-aarch64", "-M", "virt", "-cpu", "cortex-a53", "-m", "1024", "-nic", "none",
            "-kernel", str(vm / "vmlinuz"), "-initrd", str(vm / "initrd.cpio"),
            "-append", "console=ttyAMA0 quiet panic=-1", "-no-reboot", "-display", "none",
            "-monitor", f"unix:{self.monitor_path},server=on,wait=off",
            "-chardev", f"socket,id=serial,path={self.serial_path},server=on,wait=off", "-serial", "chardev:serial",
            "-drive", f"file={vm / 'root.img'},format=raw,if=none,id=root,readonly=on",
            "-device", "virtio-blk-pci,drive=root",
            "-drive", f"file={disk},format=raw,if=none,id=test", "-device", "virtio-blk-pci,drive=test",
            "-device", f"virtio-gpu-pci,xres={WIDTH},yres={HEIGHT}", "-device", "virtio-keyboard-pci",
        ], stdout=self.console, stderr=subprocess.STDOUT)
        self.monitor = self._connect(self.monitor_path)
        self.serial = self._connect(self.serial_path)
        self._reply()  # the monitor's greeting
        threading.Thread(target=self._read_serial, daemon=True).start()

    def _connect(self, path):
        end = time.monotonic() + 30
        while True:
            try:
                connection = socket.socket(socket.AF_UNIX)
                connection.connect(str(path))
                return connection
            except OSError:
                if time.monotonic() > end or self.process.poll() is not None:
                    raise
                time.sleep(0.05)

    def _reply(self):
        data = b""
        while not data.endswith(b"(qemu) "):
            chunk = self.monitor.recv(4096)
            if not chunk:
                break
            data += chunk
        return data

    def _read_serial(self):
        pending = b""
        while True:
            chunk = self.serial.recv(4096)
            if not chunk:
                return
            self.console.write(chunk)
            self.console.flush()
            pending += chunk
            *complete, pending = pending.split(b"\n")
            self.lines.extend(line.decode(errors="replace").strip() for line in complete)

    def command(self, text):
        self.monitor.sendall(text.encode() + b"\n")
        return self._reply()

    def shot(self):
        path = self.work / "vm.ppm"
        path.unlink(missing_ok=True)
        self.command(f"screendump {path}")
        # The monitor answers before the file is all written.
        end = time.monotonic() + 10
        while time.monotonic() < end:
            try:
                shot = Shot(path)
                if len(shot.pixels) == shot.width * shot.height * 3:
                    return shot
            except (OSError, ValueError, IndexError):
                pass
            time.sleep(0.05)
        return None

    def key(self, name):
        self.command(f"sendkey {name} 150")

    def live_home(self):
        """Home of a running program: two dumps a second apart that differ
        (the motion effects move it) with the first row highlighted."""
        def moving():
            first = self.shot()
            time.sleep(1.0)
            second = self.shot()
            return second if first and second and home(second, "New run") and first.pixels != second.pixels else None
        return wait_for(moving, "a live Home", pause=0.2)

    def press_until(self, key, shows, before, what):
        """Sends a key until the screen shows its effect. A key that the
        program's start-up gate took (it lets keys through once none has
        been held for a moment) is sent again, but only after 20 s in which
        the screen still showed what came before it, so no key counts twice."""
        for _ in range(3):
            self.key(key)
            end = time.monotonic() + 20
            while time.monotonic() < end:
                shot = self.shot()
                if shot is not None and shows(shot):
                    return shot
                if shot is not None and not before(shot):
                    return self.wait_screen(shows, what)  # on its way
                time.sleep(1.0)
        print(f"  {what}: the key never took effect")
        return None

    def say(self, text):
        self.serial.sendall(text.encode() + b"\n")

    def line(self, prefix):
        """The first serial line that starts with prefix, once it came."""
        for line in self.lines:
            if line.startswith(prefix):
                return line
        return None

    def wait_screen(self, condition, what):
        def shown():
            shot = self.shot()
            return shot if shot is not None and condition(shot) else None
        return wait_for(shown, what, pause=1.0)

    def stop(self):
        try:
            self.process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.console.close()


def debugfs_cat(image, path):
    result = subprocess.run(["debugfs", "-R", f"cat {path}", str(image)], capture_output=True)
    return result.stdout


def main(package, native, vm):
    work = Path(tempfile.mkdtemp(prefix="nyrel-vm-"))
    machine = None
    try:
        reference = native_home(native, work)
        check("the native build draws Home at 640 x 480", reference is not None)

        disk_tree = work / "disk"
        shutil.copytree(package, disk_tree / "package", symlinks=True)
        (disk_tree / "still").mkdir()
        (disk_tree / "still" / "progress.json").write_text(PROGRESS)
        (disk_tree / "run.sh").write_text(GUEST_SCRIPT)
        disk = work / "test.img"
        subprocess.run(["mke2fs", "-q", "-t", "ext4", "-d", str(disk_tree), str(disk), "64M"], check=True,
                       stdout=subprocess.DEVNULL)

        started = time.monotonic()
        machine = Machine(vm, disk, work)
        first = machine.wait_screen(lambda s: home(s, "New run"), "Home on the virtual display")
        if check("Home is drawn on KMS/DRM", first is not None):
            print(f"  after {time.monotonic() - started:.0f} s")
            # Held still: two dumps in a row alike.
            settled = wait_for(lambda: (lambda a, b: b if a and b and a.pixels == b.pixels else None)(
                machine.shot(), machine.shot()), "Home to hold still", pause=0.5)
            if reference is not None and settled is not None:
                count, largest = settled.differences(reference)
                check("Home on KMS/DRM equals the native build's", count == 0,
                      f"{count} pixels differ, by up to {largest}")
        machine.say("term")
        still = wait_for(lambda: machine.line("guest: still "), "the first start to end")
        check("SIGTERM ends the program with 0", still == "guest: still 0", still or "no end")

        # Second start: the menu moves down to "Exit to launcher", which ends
        # the program with 0. The input gate lets keys through once none has
        # been held for a moment after the start.
        if wait_for(lambda: machine.line("guest: start 2"), "the second start") and machine.live_home():
            moved = True
            rows = list(ROWS)
            for before, row in zip(rows, rows[1:]):
                def only(s, row=row):
                    return all((s.at(27, ROWS[other]) == GLOW) == (other == row) for other in rows)
                if not machine.press_until("down", only, lambda s, before=before: home(s, before),
                                           f"{row} highlighted"):
                    moved = False
                    break
            check("a key moves the menu, one row a press", moved)
            if moved:
                machine.key("ret")
        exited = wait_for(lambda: machine.line("guest: exit "), "the second start to end")
        check("Exit to launcher ends the program with 0", exited == "guest: exit 0", exited or "no end")

        # Third start: Enter, Enter starts a Marathon; once it plays, SIGTERM.
        playing = None
        if wait_for(lambda: machine.line("guest: start 3"), "the third start") and machine.live_home():
            # New run: the modes.
            if machine.press_until("ret", select_screen, lambda s: home(s, "New run"), "the mode selection"):
                machine.key("ret")  # Marathon
                if machine.wait_screen(get_ready, "GET READY"):
                    playing = machine.wait_screen(lambda s: s.at(320, 1) == GLOW and not get_ready(s),
                                                  "the countdown to end")
        check("Enter, Enter starts a Marathon, and it plays", playing is not None)
        if playing is not None:
            time.sleep(2.0)
        machine.say("term")
        ended = wait_for(lambda: machine.line("guest: term "), "the third start to end")
        check("SIGTERM during the run ends the program with 0", ended == "guest: term 0", ended or "no end")
        machine.stop()
        print(f"  the machine ran {time.monotonic() - started:.0f} s")
        machine = None

        still_progress = debugfs_cat(disk, "/still/progress.json").decode(errors="replace")
        check("the first start left its progress file as it was", still_progress == PROGRESS, still_progress[:200])
        text = debugfs_cat(disk, "/saves/progress.json").decode(errors="replace")
        try:
            checkpoint = json.loads(text).get("checkpoint") or {}
        except ValueError:
            checkpoint = {}
        check("SIGTERM stored the run as the checkpoint",
              checkpoint.get("mode") == "Marathon" and checkpoint.get("elapsed", 0) > 0, text[:200])
        # The machine has no sound card: raylib's one line for a missing audio
        # device is all there is; the DRM platform's start notes are gone.
        for start in ("1", "2", "3"):
            output = debugfs_cat(disk, f"/out{start}.txt").decode(errors="replace")
            check(f"start {start}: raylib prints only that there is no audio device",
                  output == "WARNING: AUDIO: Failed to initialize playback device\n",
                  output.strip().replace("\n", " | ")[:400])
            errors = debugfs_cat(disk, f"/err{start}.txt").decode(errors="replace")
            check(f"start {start}: nothing on standard error", errors == "", errors.strip()[:400])
    finally:
        if machine is not None:
            machine.process.kill()
            machine.process.wait()
            machine.console.close()
        if failures:
            console = work / "console.txt"
            if console.exists():
                print("  guest console, last lines:")
                for line in console.read_text(errors="replace").splitlines()[-15:]:
                    print(f"    {line}")
        if os.environ.get("NYREL_KEEP_TEST_FILES"):
            print(f"  kept {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)
    if failures:
        print(f"{failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    sys.exit(main(*(Path(argument).resolve() for argument in sys.argv[1:])))
