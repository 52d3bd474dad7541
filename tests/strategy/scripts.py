"""Pieces of the scripts that the strategy tests run in fresh interpreters."""

# Keeps every line of the "strategy" logger (at INFO) in the list `lines`;
# the script imports logging first.
KEEP_STRATEGY_LINES = '''
lines = []
class Keep(logging.Handler):
    def emit(self, record):
        lines.append(record.getMessage())
logging.getLogger("strategy").addHandler(Keep())
logging.getLogger("strategy").setLevel(logging.INFO)
'''
