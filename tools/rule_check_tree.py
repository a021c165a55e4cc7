"""What the rule checks' own tests share: a small tree of files written into
a temporary folder, and a check run over it as CTest runs it over the
repository."""
import os
import subprocess
import sys
import tempfile


def write(root, path, text):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, 'w', encoding='utf-8') as f:
        f.write(text)


def run_over(check, files):
    """Runs the script `check` over a tree holding `files` (path: text) and
    answers its exit code and what it printed."""
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            write(root, path, text)
        done = subprocess.run([sys.executable, check, root], capture_output=True, text=True)
        return done.returncode, done.stdout
