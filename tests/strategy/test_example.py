"""The README's first command runs examples/run_example.py: keep it working."""
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def test_example_strategy_runs_and_fills_its_order():
    proc = subprocess.run([sys.executable, os.path.join(ROOT, "examples", "run_example.py"), "2"],
                          capture_output=True, text=True, timeout=60)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    lines = proc.stdout.splitlines()
    assert any(l.startswith("tick 600000 last=10.52") for l in lines)
    assert any(l.startswith("order placed: ") for l in lines)
    assert lines[-1] == "example finished: ticks received, order filled"
