"""Every callable that the native modules bind shows (inspect.signature,
help()) exactly the arguments that its binder accepts.

A declared operation's text signature and its binder's names and defaults
both come from its one declaration; a raw method (a hook or a thread body
that parses its own arguments) has its text signature written beside it.
These tests hold the text signature against what the binder accepts, for
every method of every class of the four modules, __init__, static and cached
ones included, and module-level functions, without letting any body do its
work: calls built to fail at binding exactly when the text signature is
right (too many positional arguments, an unknown keyword, a name given
twice, a required one left out) must each be refused, and their messages
must name the expected argument; when the text signature has defaults, a
call with only the required arguments must get past the binder.

The self and the arguments passed are probes: any use of them raises
_Reached, so a call that gets past the binder stops at the body's first step
instead of doing anything.
"""
import importlib
import inspect
import re
import types

import pytest

MODULES = ("norvane.data", "norvane.quote", "norvane.trade", "norvane.strategy")
UNKNOWN = "_sig_probe_"  # a keyword that no operation takes
TOO_MANY = 64  # more positional arguments than any operation takes


# -- probes -----------------------------------------------------------------

class _Reached(Exception):
    """A call got past its binder and into the body."""


def _reach(*args, **kwargs):
    raise _Reached()


_POISON = ("__getattribute__", "__getattr__", "__setattr__", "__delattr__", "__eq__", "__ne__", "__lt__", "__le__",
           "__gt__", "__ge__", "__hash__", "__bool__", "__len__", "__iter__", "__contains__", "__getitem__",
           "__setitem__", "__delitem__", "__call__", "__str__", "__format__", "__bytes__", "__int__", "__index__",
           "__float__", "__add__", "__radd__", "__sub__", "__rsub__", "__mul__", "__rmul__", "__truediv__",
           "__rtruediv__", "__mod__", "__rmod__", "__enter__", "__exit__", "__fspath__")


def _poisoned(name, base=object):
    ns = dict.fromkeys(_POISON, _reach)
    ns["__repr__"] = lambda self: "<probe>"  # a readable probe in any message
    return type(name, (base,), ns)


_Probe = _poisoned("_Probe")
PROBE = _Probe()


def _probe_self(cls):
    """An instance of a poisoned subclass of cls: the raw methods of cls take
    it as self, and any use of it in a body raises _Reached."""
    sub = _poisoned(cls.__name__, cls)
    return cls.__new__(sub)


def _call(fn, args, kwargs):
    """('refused', message) when fn's binder raises TypeError; ('bound', None)
    when the call reached the body."""
    try:
        fn(*args, **kwargs)
    except _Reached:
        return "bound", None
    except TypeError as e:
        return "refused", str(e)
    return "bound", None


# -- the check ----------------------------------------------------------------

def _positional_slots(message):
    """How many arguments besides self a binder takes, from its message when
    given too many: "f() takes 4 positional arguments but 5 were given" (self
    counted), "takes at most 1 argument (2 given)", "takes no arguments"."""
    m = re.search(r"takes (?:from \d+ to )?(\d+) positional arguments? but", message)
    if m:
        return int(m.group(1)) - 1
    m = re.search(r"takes at most (\d+) (?:positional )?arguments? \(", message)
    if m:
        return int(m.group(1))
    if "takes no arguments" in message:
        return 0
    if "takes exactly one argument" in message:
        return 1
    raise AssertionError("not a binder's message: " + message)


def check_cpython(fn, self_obj, sig, has_self=True):
    """fn is a CPython method or function (the declared binder, or a raw one's
    PyArg_* parsing); sig its text signature, which for these is (self, /, positional-or-keyword...),
    perhaps ending with **kwargs. has_self False: a raw static function,
    whose signature has no self."""
    params = list(sig.parameters.values())
    lead = [self_obj] if has_self else []
    if has_self:
        assert params and params[0].name == "self" and params[0].kind == params[0].POSITIONAL_ONLY, str(sig)
        params = params[1:]
    var_keyword = bool(params) and params[-1].kind == params[-1].VAR_KEYWORD
    if var_keyword:
        params = params[:-1]
    positional = [p for p in params if p.kind == p.POSITIONAL_ONLY]
    if positional:
        # (a, /): all positional-only, checked on their own
        assert len(positional) == len(params) and not var_keyword, \
            "%s: positional-only arguments are checked only on their own" % sig
        outcome, message = _call(fn, lead + [PROBE] * (len(params) + 1), {})
        assert outcome == "refused", "%s: bound although given one positional argument too many" % sig
        for i, p in enumerate(params):
            outcome, message = _call(fn, lead + [PROBE] * i, {p.name: PROBE})
            assert outcome == "refused", "%s: bound although %s was given by keyword" % (sig, p.name)
            if p.default is p.empty:
                outcome, message = _call(fn, lead + [PROBE] * i, {})
                assert outcome == "refused", "%s: bound although %s was left out" % (sig, p.name)
        return
    assert all(p.kind == p.POSITIONAL_OR_KEYWORD for p in params), \
        "%s: only positional-or-keyword arguments are checked for raw methods" % sig
    names = [p.name for p in params]
    required = [p.name for p in params if p.default is p.empty]

    def refused(args, kwargs, why):
        outcome, message = _call(fn, lead + list(args), kwargs)
        assert outcome == "refused", "%s: bound although %s" % (sig, why)
        return message

    def unknown_named(message, why):
        # A binder that checks names reports the first one it does not take.
        if "unexpected keyword argument" in message or "invalid keyword argument" in message:
            assert "'%s'" % UNKNOWN in message, "%s: %s (%s)" % (sig, message, why)

    message = refused([PROBE] * (len(names) + 1), {}, "given one positional argument too many")
    # the message counts self, which a static function does not have
    assert _positional_slots(message) + (0 if has_self else 1) == len(names), "%s: %s" % (sig, message)
    if var_keyword:
        # Any other keyword goes to **kwargs.
        outcome, message = _call(fn, lead, dict.fromkeys(names + [UNKNOWN], PROBE))
        assert outcome == "bound", "%s: refused a keyword that **kwargs takes: %s" % (sig, message)
    else:
        message = refused([], dict.fromkeys(names + [UNKNOWN], PROBE), "given an unknown keyword")
        unknown_named(message, "every name of the signature given by keyword")
    for i, name in enumerate(names):
        if not var_keyword:
            message = refused([], {name: PROBE, UNKNOWN: PROBE}, "given an unknown keyword")
            unknown_named(message, "%s given by keyword" % name)
        message = refused([PROBE] * (i + 1), {name: PROBE}, "%s was given by position and by name" % name)
        assert "'%s'" % name in message or "takes" in message, \
            "%s: %s is not argument %d: %s" % (sig, name, i + 1, message)
        if name in required:
            message = refused([PROBE] * i, {}, "%s was left out" % name)
            assert "'%s'" % name in message, "%s: %s is not required argument %d: %s" % (sig, name, i + 1, message)
    if len(required) < len(names):
        outcome, message = _call(fn, lead, dict.fromkeys(required, PROBE))
        assert outcome == "bound", "%s: refused without the arguments that have defaults: %s" % (sig, message)


# -- what the four modules bind ------------------------------------------------

def _is_pybind11(fn):
    # pybind11 keeps its function record in the function's self: a capsule
    # before 3.0, an object of its own type since.
    owner = type(getattr(fn, "__self__", None)).__name__
    return isinstance(fn, types.BuiltinFunctionType) and (owner == "PyCapsule" or owner.startswith("pybind11"))


def _bound_callables():
    """[(id, function, self or None, how)], and the ids of callables of a kind
    this module does not know."""
    found, unknown = [], []
    for module_name in MODULES:
        module = importlib.import_module(module_name)
        short = module_name.split(".")[-1]
        for name, value in vars(module).items():
            if isinstance(value, types.BuiltinFunctionType) and \
                    (_is_pybind11(value) or getattr(value, "__module__", None) == module_name):
                found.append(("%s.%s" % (short, name), value, None, "function"))
            if not (isinstance(value, type) and value.__module__ == module_name):
                continue
            cls = value
            for attr, member in vars(cls).items():
                ident = "%s.%s.%s" % (short, cls.__name__, attr)
                if isinstance(member, (str, type(None), types.GetSetDescriptorType, types.MemberDescriptorType)):
                    continue
                if type(member).__name__ == "instancemethod":
                    # an __init__ descriptor kept in an instancemethod (for 3.13's inspect) is a raw one
                    raw = isinstance(member.__func__, types.MethodDescriptorType)
                    found.append((ident, member.__func__, cls, "raw" if raw else "method"))
                elif isinstance(member, staticmethod):
                    found.append((ident, member.__func__, None, "static"))
                elif isinstance(member, types.MethodDescriptorType):
                    found.append((ident, member, cls, "raw"))
                elif hasattr(member, "__wrapped__"):  # cachetools.cached
                    inner = inspect.unwrap(member)
                    if isinstance(inner, types.BuiltinFunctionType):  # self its first argument
                        found.append((ident, inner, cls, "cached"))
                    else:
                        unknown.append(ident)
                else:
                    unknown.append(ident)
    return found, unknown


CALLABLES, UNKNOWN_KINDS = _bound_callables()


def test_every_bound_callable_is_covered():
    assert UNKNOWN_KINDS == []
    kinds = {how for _, _, _, how in CALLABLES}
    assert {"static", "raw", "cached"} <= kinds
    assert len(CALLABLES) > 100


def test_no_function_is_bound_by_pybind11():
    """pybind11's binder owns references in its frame while the function runs,
    which the interpreter's exit may unwind without the GIL; every function
    is bound raw (see test_exit_safety.py)."""
    assert [ident for ident, fn, _, _ in CALLABLES if _is_pybind11(fn)] == []


@pytest.mark.parametrize("fn, owner, how", [c[1:] for c in CALLABLES], ids=[c[0] for c in CALLABLES])
def test_text_signature_matches_binder(fn, owner, how):
    sig = inspect.signature(fn)  # a missing or broken text signature fails here
    if owner is None:  # a static or module-level function, without self
        outcome, message = _call(fn, [PROBE] * TOO_MANY, {UNKNOWN: PROBE})
        assert outcome == "refused"
        check_cpython(fn, None, sig, has_self=False)
    else:
        self_obj = _probe_self(owner)
        outcome, message = _call(fn, [self_obj] + [PROBE] * TOO_MANY, {UNKNOWN: PROBE})
        assert outcome == "refused"
        check_cpython(fn, self_obj, sig)


# -- the checks catch drift ------------------------------------------------------

def _sig(text):
    ns = {}
    exec("def f" + text + ": pass", ns)
    return inspect.signature(ns["f"])


def _takes_three(self, order_id, report, reason=""):
    str(self)


def _takes_two(self, order_id, report):
    str(self)


def _reason_required(self, order_id, reason):
    str(self)


def _swapped(self, report, order_id):
    str(self)


def _takes_nothing(self):
    str(self)


@pytest.mark.parametrize("fn, text, drift", [
    (_takes_three, "(self, /, order_id, report, reason='')", False),
    (_takes_three, "(self, /, order_id, report)", True),
    (_takes_two, "(self, /, order_id, report, reason='')", True),
    (_reason_required, "(self, /, order_id, reason='')", True),
    (_swapped, "(self, /, order_id, report)", True),
    (_takes_two, "(self, /, order_id, reports)", True),
    (_takes_nothing, "(self, /)", False),
    (_takes_nothing, "(self, /, port)", True),
    (_takes_two, "(self, /)", True),
])
def test_raw_method_check_catches_drift(fn, text, drift):
    if drift:
        with pytest.raises(AssertionError):
            check_cpython(fn, PROBE, _sig(text))
    else:
        check_cpython(fn, PROBE, _sig(text))
