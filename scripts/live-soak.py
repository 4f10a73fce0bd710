#!/usr/bin/env python3
# A long run of the demo as a user runs it, live through a sound server of its
# own: a PulseAudio null sink started for the run, music playing, an effect
# key every 2 to 5 s, then q. It prints the presses, the demo's exit status,
# its standard error (the machine's "vnpc:" lines say every short period and
# skip of the live output) and how many lines of the server's log mention an
# underrun. A soak check, not a test: run it by hand on a quiet machine.
# The live output's own count of the times the server ran out of its sound
# is among the "vnpc:" lines.
#
#   python3 scripts/live-soak.py SCRATCH_DIR MINUTES BUILD_DIR [--realtime]
#
# --realtime runs the server at real-time and high priority, as a desktop's
# server runs (it needs the right to; without it the server runs as usual).
# BUILD_DIR holds bin/vndemo and demo-data/ (build/ after ./vn.sh build);
# SCRATCH_DIR must not exist yet (or be empty): it takes the server's files
# and a copy of the demo data.
import os, pty, sys, time, subprocess, shutil, select, random
if len(sys.argv) not in (4, 5) or (len(sys.argv) == 5 and sys.argv[4] != '--realtime'):
    sys.exit('usage: live-soak.py SCRATCH_DIR MINUTES BUILD_DIR [--realtime]')
root = sys.argv[1]; minutes = float(sys.argv[2]); build = os.path.abspath(sys.argv[3])
priority = 'yes' if len(sys.argv) == 5 else 'no'
if not os.access(build + '/bin/vndemo', os.X_OK):
    sys.exit('live-soak.py: no %s/bin/vndemo' % build)
if os.path.exists(root) and (not os.path.isdir(root) or os.listdir(root)):
    sys.exit('live-soak.py: %s exists and is not an empty folder' % root)
os.makedirs(root + '/rt', mode=0o700)
shutil.copytree(build + '/demo-data', root + '/demo')
env = dict(os.environ, HOME=root, XDG_RUNTIME_DIR=root + '/rt', PULSE_RUNTIME_PATH=root + '/rt',
           PULSE_STATE_PATH=root + '/state')
sock = root + '/pa.sock'
pa = subprocess.Popen(['pulseaudio', '--daemonize=no', '-n', '--exit-idle-time=-1', '--use-pid-file=no',
                       '--realtime=' + priority, '--high-priority=' + priority, '--log-level=debug', '--log-time=1', '--log-target=file:' + root + '/pa.log',
                       '--load=module-null-sink sink_name=vn rate=44100 channels=2',
                       '--load=module-native-protocol-unix auth-anonymous=1 socket=' + sock], env=env)
for _ in range(100):
    if os.path.exists(sock): break
    time.sleep(0.1)
time.sleep(0.5)
env.update(PULSE_SERVER='unix:' + sock, VNPC_AUDIO='live', SDL_AUDIODRIVER='pulseaudio', VNPC_DEBUG_LOG='/dev/null')
errr, errw = os.pipe()
pid, fd = pty.fork()
if pid == 0:
    os.dup2(errw, 2); os.chdir(root + '/demo'); os.execve(build + '/bin/vndemo', [build + '/bin/vndemo'], env)
os.close(errw)
out = b''; err = b''
def pump(seconds):
    global out, err
    end = time.time() + seconds
    while True:
        left = end - time.time()
        if left <= 0: return
        r, _, _ = select.select([fd, errr], [], [], left)
        for f in r:
            try: data = os.read(f, 65536)
            except OSError: data = b''
            if f == fd: out = out[-20000:] + data
            else: err += data
pump(3); os.write(fd, b'\r'); pump(3)
start = time.time(); presses = 0
while time.time() - start < minutes * 60:
    os.write(fd, random.choice([b'1', b'2', b'3', b'4'])); presses += 1
    pump(random.uniform(2, 5))
os.write(fd, b'q'); pump(3)
_, status = os.waitpid(pid, 0)
pump(0.5)
pa.terminate(); pa.wait()
log = open(root + '/pa.log', errors='replace').read()
print('presses', presses, 'exit status', status)
print('demo stderr:'); print(err.decode(errors='replace'))
print('server log lines mentioning underrun:', sum(1 for l in log.splitlines() if 'nderrun' in l))
