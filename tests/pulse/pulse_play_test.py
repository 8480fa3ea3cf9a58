#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""vmusplay in real time through a PulseAudio sound server of the test's own.

    pulse_play_test.py PLAYER            the checks (exit status 1 when one fails)
    pulse_play_test.py PLAYER --load N --plays M [--buffer MS] [--seconds S]
        measures gaps: M plays with N busy processes

The server runs as this user with its own runtime directory and socket, a null
sink at 44100 Hz s16le stereo with norewinds=1 (else the recording loses its
first quarter second when the recorder connects) and the native protocol on a
unix socket; it is stopped at the end by its pid. ALSA reaches it through a
`type pulse` default device named by ALSA_CONFIG_PATH, and parec records the
null sink's monitor, every chunk stamped with the time it arrived.

What a play should give is what the same player writes into an ALSA file
device (over ALSA's null device): the frames from the first to the last
non-zero one. A recording holds them without a gap when, from its first to
its last non-zero frame, it is those frames exactly; a pause shows as one run
of silence inserted into them, nothing lost or repeated on either side.

Timings are printed. The bounds checked are twice what the sink is built for
(a pause heard within tens of milliseconds), so that a loaded machine does not
fail them while a sink that plays out its queue before pausing does.
"""
import argparse
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

RATE = 44100
FRAME = 4
DEFAULT_BUFFER_MS = 400   # CON_AUDIO_BUFFER_MS
PAUSE_BOUND_S = 0.150     # a pause or seek heard within this (the sink stops the device at once)
QUIT_BOUND_EXTRA_S = 1.0  # quit: the queued sound plays out, then the player exits within this
# Recorded twice at a pause at most: twice the 10 ms the recorder asks of the
# server and the 10 ms the sink allows for a device's start.
REPEAT_BOUND_FRAMES = 2 * (441 + 441)

OP_GAP, OP_ATTACK, OP_DECAY, OP_VOLUME, OP_SUSTAIN, OP_RELEASE = 193, 195, 196, 197, 198, 199
OP_DONE = 255

failures = []


def check(ok, what):
    print(('ok: ' if ok else 'FAIL: ') + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def write_song(path, seconds, title):
    """Three voices that sound without a break for about `seconds` (ticks of
    88 frames at the default tempo), then end."""
    ticks = int(seconds * RATE / 88.77)
    data = bytearray([3]) + bytearray(6)
    envelope = [(OP_ATTACK, 3000), (OP_VOLUME, 60000), (OP_DECAY, 500), (OP_SUSTAIN, 45000),
                (OP_RELEASE, 900), (OP_GAP, 2)]
    for v, notes in enumerate(([40, 52, 47, 59, 45], [64, 71, 67, 76], [28, 35, 31])):
        data[1 + 2 * v:3 + 2 * v] = struct.pack('<H', len(data))
        commands = list(envelope)
        left, k = ticks, 0
        while left > 0:
            n = min(left, 150 + 40 * v)
            commands.append((notes[k % len(notes)], n))
            left -= n
            k += 1
        commands.append((OP_DONE, 0))
        for op, operand in commands:
            data += bytes([op]) + struct.pack('<H', operand)
    data += bytes([0])
    for line in title:
        data += line.ljust(40).encode('ascii')
    with open(path, 'wb') as f:
        f.write(data)


def frames_of(data):
    return [data[i:i + FRAME] for i in range(0, len(data) - len(data) % FRAME, FRAME)]


ZERO = b'\0' * FRAME


def music(frames):
    """(first non-zero index, the frames from there to the last non-zero one)."""
    nz = [i for i, f in enumerate(frames) if f != ZERO]
    if not nz:
        return 0, []
    return nz[0], frames[nz[0]:nz[-1] + 1]


def gaps(body, ref):
    """Aligns a recording's body with the frames played: (runs of silence
    inserted, frames of silence inserted, frames lost or changed)."""
    i = j = 0
    runs = inserted = bad = 0
    while i < len(ref) and j < len(body):
        if ref[i] == body[j]:
            i += 1
            j += 1
        elif body[j] == ZERO:
            k = j
            while k < len(body) and body[k] == ZERO:
                k += 1
            runs += 1
            inserted += k - j
            j = k
        else:
            # Lost or changed: find where the body goes on in the frames played.
            key = b''.join(body[j:j + 32])
            at = b''.join(ref[i:]).find(key) if len(key) == 32 * FRAME else -1
            if at < 0 or at % FRAME:
                return runs, inserted, bad + (len(ref) - i)
            bad += at // FRAME
            i += at // FRAME
    return runs, inserted, bad + (len(ref) - i) + (len(body) - j)


def pause_split(body, ref):
    """For a recording with one pause: (frames played before it, frames of
    silence, frames heard twice) when the body is ref up to some frame, a run
    of silence, and ref again from that frame or a little before it to the
    body's end; else None."""
    p = 0
    while p < len(ref) and p < len(body) and ref[p] == body[p]:
        p += 1
    z = p
    while z < len(body) and body[z] == ZERO:
        z += 1
    if z == p or z == len(body):
        return None
    # The run of silence may reach into zeros the song has itself.
    start = p
    while start > 0 and body[start - 1] == ZERO:
        start -= 1
    # Where the song goes on: a tone repeats, so every place in the second
    # before the pause whose frames match the rest is a candidate; the one
    # nearest the pause is taken.
    rest = body[z:]
    joined = b''.join(ref)
    key = b''.join(rest[:64])
    c = None
    at = joined.find(key, max(0, start - RATE) * FRAME)
    while 0 <= at <= (start + RATE) * FRAME:
        if at % FRAME == 0 and ref[at // FRAME:at // FRAME + len(rest)] == rest:
            c = at // FRAME
        at = joined.find(key, at + 1)
    if c is None:
        return None
    # Back over the song's own zeros before the frame found.
    while c > 0 and ref[c - 1] == ZERO and z > start and body[z - 1] == ZERO:
        c -= 1
        z -= 1
    if c > start:
        return None
    return start, z - start, start - c


def die_with_parent():
    """In the child: a SIGTERM when this test ends, also when it is killed
    (a timeout), so that no sound server outlives it."""
    import ctypes
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


class Server:
    def __init__(self, work):
        self.work = work
        self.run = os.path.join(work, 'pulse')
        os.makedirs(self.run, exist_ok=True)
        self.socket = os.path.join(self.run, 'native')
        conf = os.path.join(work, 'server.pa')
        with open(conf, 'w') as f:
            f.write('load-module module-null-sink sink_name=out rate=44100 format=s16le channels=2 norewinds=1\n')
            f.write('load-module module-native-protocol-unix socket=%s auth-anonymous=1\n' % self.socket)
            f.write('set-default-sink out\n')
        self.env = dict(os.environ, XDG_RUNTIME_DIR=self.run, PULSE_RUNTIME_PATH=self.run, HOME=work,
                        PULSE_SERVER='unix:' + self.socket)
        self.env.pop('DISPLAY', None)
        self.log = open(os.path.join(work, 'pulse.log'), 'w')
        self.proc = subprocess.Popen(['pulseaudio', '-n', '-F', conf, '--daemonize=no', '--exit-idle-time=-1',
                                      '--use-pid-file=no', '--system=false', '--disallow-exit', '--log-target=stderr'],
                                     env=self.env, stdout=self.log, stderr=self.log, stdin=subprocess.DEVNULL,
                                     preexec_fn=die_with_parent)
        for _ in range(100):
            if subprocess.run(['pactl', 'info'], env=self.env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0:
                break
            time.sleep(0.1)
        else:
            self.stop()
            sys.exit('pulse test: the sound server did not start (see %s)' % self.log.name)
        self.alsa = os.path.join(work, 'asound-pulse.conf')
        with open(self.alsa, 'w') as f:
            f.write('pcm.!default {\n  type pulse\n  server "unix:%s"\n}\n' % self.socket)
            f.write('ctl.!default {\n  type pulse\n  server "unix:%s"\n}\n' % self.socket)
        self.player_env = dict(self.env, ALSA_CONFIG_PATH=self.alsa)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Recorder:
    """parec on the null sink's monitor; chunks stamped as they arrive."""

    def __init__(self, server):
        self.proc = subprocess.Popen(['parec', '--format=s16le', '--rate=44100', '--channels=2',
                                      '--latency-msec=10', '-d', 'out.monitor', '--raw'],
                                     env=server.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.data = bytearray()
        self.stamps = []  # (time, bytes recorded by then)
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()
        # Until the stream runs: the first chunk of silence has arrived.
        for _ in range(200):
            if self.stamps:
                break
            time.sleep(0.01)
        time.sleep(0.2)

    def _read(self):
        fd = self.proc.stdout.fileno()
        while True:
            chunk = os.read(fd, 65536)
            if not chunk:
                return
            self.data += chunk
            self.stamps.append((time.time(), len(self.data)))

    def time_of(self, frame):
        """When the recording had reached `frame` (the first chunk holding it arrived)."""
        want = (frame + 1) * FRAME
        for t, n in self.stamps:
            if n >= want:
                return t
        return None

    def frames_at(self, t):
        n = 0
        for ts, nb in self.stamps:
            if ts > t:
                break
            n = nb
        return n // FRAME

    def stop(self, raw=False):
        time.sleep(0.3)
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait()
        self.thread.join(5)
        return bytes(self.data) if raw else frames_of(bytes(self.data))


def reference(player, song, work):
    """The frames the player writes into an ALSA file device."""
    out = os.path.join(work, 'file-device.raw')
    conf = os.path.join(work, 'asound-file.conf')
    with open(conf, 'w') as f:
        f.write('pcm.!default {\n  type file\n  slave.pcm { type null }\n  file "%s"\n  format "raw"\n}\n' % out)
    if os.path.exists(out):
        os.remove(out)
    subprocess.run([player, song], env=dict(os.environ, ALSA_CONFIG_PATH=conf), stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    with open(out, 'rb') as f:
        return music(frames_of(f.read()))[1]


def play(server, player, song, args=(), during=None, raw=False):
    """Plays song through the server (no terminal); returns (recorded frames,
    or bytes when raw, standard error, exit status). during(proc) runs while it plays."""
    rec = Recorder(server)
    proc = subprocess.Popen([player] + list(args) + [song], env=server.player_env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if during:
        during(proc)
    err = proc.communicate(timeout=120)[1]
    return rec.stop(raw), err.decode(errors='replace'), proc.returncode


class Tmux:
    """The player on a terminal of its own, for keys."""

    def __init__(self, server, player, song, work, args=()):
        self.name = 'vmus-pulse-%d' % os.getpid()
        self.exit_file = os.path.join(work, 'exit.txt')
        self.err_file = os.path.join(work, 'stderr.txt')
        for p in (self.exit_file,):
            if os.path.exists(p):
                os.remove(p)
        cmd = '%s %s %s 2>%s; echo $? $(date +%%s.%%N) >%s.tmp; mv %s.tmp %s; sleep 30' % (
            player, ' '.join(args), song, self.err_file, self.exit_file, self.exit_file, self.exit_file)
        env = ['env'] + ['%s=%s' % (k, server.player_env[k])
                         for k in ('ALSA_CONFIG_PATH', 'PULSE_SERVER', 'XDG_RUNTIME_DIR', 'HOME')] + ['LC_ALL=C.UTF-8']
        subprocess.run(['tmux', 'new-session', '-d', '-s', self.name, '-x', '100', '-y', '30',
                        ' '.join(env) + ' sh -c \'' + cmd + '\''], check=True)

    def key(self, k):
        subprocess.run(['tmux', 'send-keys', '-t', self.name, k], check=True)
        return time.time()

    def screen(self):
        return subprocess.run(['tmux', 'capture-pane', '-t', self.name, '-p'], capture_output=True,
                              text=True).stdout

    def wait_screen(self, text, timeout=10):
        end = time.time() + timeout
        while time.time() < end:
            if text in self.screen():
                return True
            time.sleep(0.02)
        return False

    def wait_exit(self, timeout=60):
        end = time.time() + timeout
        while time.time() < end:
            if os.path.exists(self.exit_file):
                with open(self.exit_file) as f:
                    status, when = f.read().split()
                return int(status), float(when)
            time.sleep(0.02)
        return None, None

    def stderr(self):
        try:
            with open(self.err_file) as f:
                return f.read()
        except OSError:
            return ''

    def close(self):
        subprocess.run(['tmux', 'kill-session', '-t', self.name], stderr=subprocess.DEVNULL)


def report_gaps(body, ref):
    runs, inserted, bad = gaps(body, ref)
    return runs, inserted, bad, '%d gap(s), %.3f s of silence inserted, %d frames lost or changed' % (
        runs, inserted / RATE, bad)


def pause_check(player, work, server, song, ref):
    """Pause and resume on a terminal: silence within tens of milliseconds,
    the song goes on from where it stopped; then q plays out the queue."""
    rec = Recorder(server)
    t = Tmux(server, player, song, work)
    try:
        check(t.wait_screen(' / 00:0'), 'the player shows its status line')
        time.sleep(1.5)
        t_pause = t.key('Space')
        check(t.wait_screen('[paused]', 5), 'paused')
        time.sleep(1.0)
        t_resume = t.key('Space')
        time.sleep(1.5)
        t_quit = t.key('q')
        status, t_exit = t.wait_exit()
        frames = rec.stop()
        first, body = music(frames)
        split = pause_split(body, ref)
        if not check(split is not None,
                     'pause: one run of silence inserted, nothing lost, the song goes on from where it stopped'):
            print('   the recording against the frames played: %s' % report_gaps(body, ref)[3])
            p = 0
            while p < len(body) and p < len(ref) and body[p] == ref[p]:
                p += 1
            z = p
            while z < len(body) and body[z] == ZERO:
                z += 1
            key = b''.join(body[z:z + 64])
            at = b''.join(ref).find(key)
            print('   the same up to frame %d, silence to %d, then frame %s of the song (%+d)' % (
                p, z, at // FRAME if at >= 0 else None, (at // FRAME - p) if at >= 0 else 0))
            if os.environ.get('VMUS_PULSE_KEEP'):
                with open(os.environ['VMUS_PULSE_KEEP'], 'wb') as f:
                    f.write(b''.join(body))
                with open(os.environ['VMUS_PULSE_KEEP'] + '.ref', 'wb') as f:
                    f.write(b''.join(ref))
        else:
            at, silence, again = split
            # What the recording holds twice is what the sound server had
            # mixed and not yet played when the stream stopped (its own
            # latency: the null sink keeps no rewinds), which a listener does
            # not hear twice, and the margin the sink keeps so that its
            # estimate of the frame heard errs on the side of repeating.
            print('   resumed %d frames (%.1f ms) before the last frame recorded' % (again, again * 1000.0 / RATE))
            check(again <= REPEAT_BOUND_FRAMES, 'pause: at most %.0f ms recorded twice' % (
                REPEAT_BOUND_FRAMES * 1000.0 / RATE))
            stop_t = rec.time_of(first + at)
            go_t = rec.time_of(first + at + silence)
            pause_s = stop_t - t_pause
            resume_s = go_t - t_resume
            print('   pause heard after %.0f ms, resume after %.0f ms, silent %.3f s (keys %.3f s apart)' % (
                pause_s * 1000, resume_s * 1000, silence / RATE, t_resume - t_pause))
            check(pause_s < PAUSE_BOUND_S, 'pause heard within %.0f ms' % (PAUSE_BOUND_S * 1000))
            check(resume_s < PAUSE_BOUND_S, 'resume heard within %.0f ms' % (PAUSE_BOUND_S * 1000))
            check(abs(silence / RATE - (t_resume - t_pause)) < 2 * PAUSE_BOUND_S,
                  'silent from one Space to the next')
            end_t = rec.time_of(first + len(body) - 1)
            if end_t and t_exit:
                print('   quit: the sound ended %.0f ms after q, the player exited %.0f ms after q' % (
                    (end_t - t_quit) * 1000, (t_exit - t_quit) * 1000))
                bound = 2 * (DEFAULT_BUFFER_MS * 1.5 / 1000) + QUIT_BOUND_EXTRA_S
                check(t_exit - t_quit < bound, 'quit: the player exits within %.1f s' % bound)
                check(end_t - t_quit > 0.1, 'quit: the queued sound played out')
        check(status == 0, 'q: exit status 0 (%s)' % status)
        check(t.stderr() == '', 'standard error stays empty while paused and resumed (%r)' % t.stderr()[:200])
    finally:
        t.close()


def seek_check(player, work, server, song, ref):
    """Home while playing: the queued sound is dropped and the song is heard
    again from its first frame at once, then to its end."""
    rec = Recorder(server)
    t = Tmux(server, player, song, work)
    try:
        check(t.wait_screen(' / 00:0'), 'the player shows its status line')
        time.sleep(2.0)
        t_home = t.key('Home')
        status, t_exit = t.wait_exit()
        frames = rec.stop()
        first, body = music(frames)
        head = body[:len(body) - len(ref)] if len(body) > len(ref) else []
        while head and head[-1] == ZERO:
            head.pop()
        if check(len(body) > len(ref) and body[len(body) - len(ref):] == ref and head == ref[:len(head)],
                 'Home: a part of the song, then the whole song from its first frame'):
            again_t = rec.time_of(first + len(body) - len(ref))
            print('   the start heard again %.0f ms after Home (%.2f s of the song heard before)' % (
                (again_t - t_home) * 1000, len(head) / RATE))
            check(again_t - t_home < PAUSE_BOUND_S, 'Home heard within %.0f ms' % (PAUSE_BOUND_S * 1000))
        check(status == 0, 'the song played to its end after Home: exit status 0 (%s)' % status)
        check(t.stderr() == '', 'standard error stays empty after a seek (%r)' % t.stderr()[:200])
    finally:
        t.close()


def checks(player, work, server):
    song = os.path.join(work, 'steady.vmus')
    write_song(song, 6, ['PULSE CHECK', '', '', ''])
    ref = reference(player, song, work)
    if not check(len(ref) > 5 * RATE, 'the file device got the song (%d frames)' % len(ref)):
        return

    # 1. Played through the server: the same frames, nothing on standard error.
    rec, err, status = play(server, player, song)
    body = music(rec)[1]
    runs, inserted, bad, text = report_gaps(body, ref)
    check(status == 0 and body == ref, 'through the sound server: the %d frames byte for byte (%s)' % (len(ref), text))
    check(err == '', 'standard error stays empty (%r)' % err[:200])

    # 2. Pause and resume on a terminal, then q; a seek.
    pause_check(player, work, server, song, ref)
    seek_check(player, work, server, song, ref)

    # 3. Stalls: the player stopped for a little less than the default buffer, five times.
    stall_s = 0.75 * DEFAULT_BUFFER_MS / 1000

    def stalls(proc):
        time.sleep(1.0)
        for _ in range(5):
            proc.send_signal(signal.SIGSTOP)
            time.sleep(stall_s)
            proc.send_signal(signal.SIGCONT)
            time.sleep(0.6)

    rec, err, status = play(server, player, song, during=stalls)
    body = music(rec)[1]
    runs, inserted, bad, text = report_gaps(body, ref)
    check(status == 0 and body == ref, 'five stalls of %.0f ms: no gap (%s)' % (stall_s * 1000, text))
    check(err == '', 'five stalls: standard error stays empty (%r)' % err[:200])

    # The same with --buffer 50: the stalls are longer than the queue, so
    # there is a gap, and the player says so once, in its own words.
    rec, err, status = play(server, player, song, args=['--buffer', '50'], during=stalls)
    body = music(rec)[1]
    runs, inserted, bad, text = report_gaps(body, ref)
    check(body != ref and runs + bad > 0, '--buffer 50, the same stalls: a gap (%s)' % text)
    lines = err.splitlines()
    check(len(lines) == 1 and lines[0].startswith('vmusplay: the audio output ran dry ') and
          lines[0].endswith(' while the player was stopped'),
          '--buffer 50: one line of ours on standard error, naming the stop (%r)' % err[:200])

    # Suspended by the user (SIGTSTP, as Ctrl-Z sends) and continued (fg),
    # with --buffer 50 so that the output runs dry each time: a suspend is no
    # busy machine, and nothing is said.
    def suspends(proc):
        time.sleep(1.0)
        for _ in range(3):
            proc.send_signal(signal.SIGTSTP)
            time.sleep(stall_s)
            proc.send_signal(signal.SIGCONT)
            time.sleep(0.6)

    rec, err, status = play(server, player, song, args=['--buffer', '50'], during=suspends)
    body = music(rec)[1]
    runs, inserted, bad, text = report_gaps(body, ref)
    check(status == 0 and body != ref, 'three suspends with --buffer 50: the song goes on after each (%s)' % text)
    check(err == '', 'three suspends: nothing said of the output running dry (%r)' % err[:200])


def load_run(player, work, server, busy, plays, buffer_ms, seconds):
    song = os.path.join(work, 'load.vmus')
    write_song(song, seconds, ['LOAD', '', '', ''])
    ref = reference(player, song, work)
    args = ['--buffer', str(buffer_ms)] if buffer_ms else []
    procs = [subprocess.Popen(['sh', '-c', 'while :; do :; done']) for _ in range(busy)]
    results = []
    try:
        for k in range(plays):
            results.append(play(server, player, song, args=args, raw=True))
            print('play %2d done' % (k + 1), flush=True)
    finally:
        for p in procs:
            p.kill()
            p.wait()
    # Looked at once the machine is quiet again.
    total_runs = total_inserted = total_bad = bad_plays = noisy = 0
    for k, (rec, err, status) in enumerate(results):
        body = music(frames_of(rec))[1]
        runs, inserted, bad, text = report_gaps(body, ref) if body != ref else (0, 0, 0, 'no gap')
        total_runs += runs
        total_inserted += inserted
        total_bad += bad
        bad_plays += 1 if runs or bad else 0
        noisy += 1 if err else 0
        print('play %2d: status %d, %s%s' % (k + 1, status, text,
                                             ', stderr: ' + err.strip().replace('\n', ' | ')[:160] if err else ''))
    print('%d plays of %.0f s with %d busy processes: %d with a gap; %d gaps, %.3f s of silence, %d frames lost; '
          '%d plays printed on standard error' % (plays, len(ref) / RATE, busy, bad_plays, total_runs,
                                                   total_inserted / RATE, total_bad, noisy))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('player')
    ap.add_argument('--load', type=int, default=0)
    ap.add_argument('--plays', type=int, default=20)
    ap.add_argument('--buffer', type=int, default=0)
    ap.add_argument('--seconds', type=float, default=10)
    a = ap.parse_args()
    for tool in ('pulseaudio', 'parec', 'pactl', 'tmux'):
        if not shutil.which(tool):
            sys.exit('pulse test: %s is not installed (scripts/deps.sh)' % tool)
    player = os.path.realpath(a.player)
    work = tempfile.mkdtemp(prefix='vmus-pulse-')
    server = Server(work)
    try:
        if a.load:
            load_run(player, work, server, a.load, a.plays, a.buffer, a.seconds)
        else:
            checks(player, work, server)
    finally:
        server.stop()
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print('pulse checks: %d failed' % len(failures))
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
