"""The type stubs (norvane/*.pyi, norvane/pb/*.pyi) against the runtime.

Two checks that do not share code: the stubs that tools/gen_stubs.py writes
from the imported modules must equal the shipped files, and each shipped
file, read as a syntax tree, must declare exactly the runtime's public names:
for the native modules with each method's parameters (names, kinds,
defaults), static-ness and docstring, for the protocol-buffer modules with
each message's fields. Then every type is evaluated: the declared types of
the operations and the annotations of the shipped stubs.
"""
import ast
import importlib
import inspect
import os
import pkgutil
import runpy
import types

import pytest

import norvane

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MODULES = ("data", "quote", "trade", "strategy")
CLASS_PLUMBING = ("__module__", "__qualname__", "__dict__", "__weakref__", "__doc__")
SCALARS = {"int": int, "str": str, "float": float, "bool": bool, "bytes": bytes}
ANY_DEFAULT = object()  # a default written "..." in a stub
P = inspect.Parameter


def load_generator():
    """tools/gen_stubs.py as a namespace of its functions (the script itself not run)."""
    path = os.path.join(ROOT, "tools", "gen_stubs.py")
    return types.SimpleNamespace(**runpy.run_path(path, run_name="gen_stubs"))


def native(name):
    return importlib.import_module("norvane." + name)


def stub_file(name):
    """The stub beside the imported module: the one users' tools read."""
    return os.path.join(os.path.dirname(native(name).__file__), name + ".pyi")


def pb_modules():
    import norvane.pb
    return sorted(m.name for m in pkgutil.iter_modules(norvane.pb.__path__) if m.name.endswith("_pb2"))


def read_stub(name):
    with open(stub_file(name), encoding="utf-8") as f:
        return f.read()


def test_stubs_and_marker_ship_beside_the_modules():
    package = os.path.dirname(norvane.__file__)
    assert os.path.isfile(os.path.join(package, "py.typed"))
    for name in MODULES:
        assert os.path.isfile(stub_file(name)), name
    for name in pb_modules():
        assert os.path.isfile(os.path.join(package, "pb", name + ".pyi")), name


def test_stubs_are_what_the_generator_writes():
    package = os.path.dirname(norvane.__file__)
    stale = []
    for parts, text in load_generator().stubs():
        path = os.path.join(package, *parts[1:])
        with open(path, encoding="utf-8") as f:
            if f.read() != text:
                stale.append(path)
    assert stale == [], "stale stubs: run python3 tools/gen_stubs.py"


# -- the stub as a syntax tree against the runtime ----------------------------------

def runtime_public_names(mod):
    """The module's public names except what it imports for its own use:
    modules, and objects made outside the package."""
    names = set()
    for name, value in vars(mod).items():
        if name.startswith("_") or isinstance(value, types.ModuleType):
            continue
        if type(value) in SCALARS.values():
            names.add(name)
        elif (getattr(value, "__module__", None) or "").startswith("norvane."):
            names.add(name)
    return names


def is_public_member(name):
    if name in CLASS_PLUMBING:
        return False
    return not name.startswith("_") or (name.startswith("__") and name.endswith("__"))


def literal_or_any(node):
    if isinstance(node, ast.Constant) and node.value is Ellipsis:
        return ANY_DEFAULT
    return ast.literal_eval(node)


def stub_parameters(fn):
    """[(name, kind, default)] of a def in a stub, P.empty where none."""
    a = fn.args
    positional = [(x, P.POSITIONAL_ONLY) for x in a.posonlyargs] + [(x, P.POSITIONAL_OR_KEYWORD) for x in a.args]
    defaults = [P.empty] * (len(positional) - len(a.defaults)) + [literal_or_any(d) for d in a.defaults]
    out = [(x.arg, kind, d) for (x, kind), d in zip(positional, defaults)]
    if a.vararg:
        out.append((a.vararg.arg, P.VAR_POSITIONAL, P.empty))
    for x, d in zip(a.kwonlyargs, a.kw_defaults):
        out.append((x.arg, P.KEYWORD_ONLY, P.empty if d is None else literal_or_any(d)))
    if a.kwarg:
        out.append((a.kwarg.arg, P.VAR_KEYWORD, P.empty))
    return out


def runtime_parameters(func):
    return [(p.name, p.kind, p.default) for p in inspect.signature(func).parameters.values()]


def same_parameters(stub, runtime):
    if [(n, k) for n, k, _ in stub] != [(n, k) for n, k, _ in runtime]:
        return False
    return all(s is ANY_DEFAULT and r is not P.empty or s == r and type(s) is type(r)
               for (_, _, s), (_, _, r) in zip(stub, runtime))


def decorators(fn):
    return [d.id for d in fn.decorator_list if isinstance(d, ast.Name)]


def base_name(node):
    if isinstance(node, ast.Subscript):  # Dict[Any, Any]
        node = node.value
    return {"Dict": "dict"}.get(node.id, node.id)


def check_class(mod, node, problems):
    cls = getattr(mod, node.name)
    where = "%s.%s" % (mod.__name__, node.name)
    if not isinstance(cls, type):
        problems.append("%s: not a class at run time" % where)
        return
    runtime_bases = [b.__name__ for b in cls.__bases__ if b is not object]
    if [base_name(b) for b in node.bases] != runtime_bases:
        problems.append("%s: bases differ from %s" % (where, runtime_bases))
    if ast.get_docstring(node, clean=False) != cls.__doc__:
        problems.append("%s: class docstring differs" % where)
    defs = {n.name: n for n in node.body if isinstance(n, ast.FunctionDef)}
    members = {k: v for k, v in vars(cls).items() if is_public_member(k)}
    for name in sorted(set(defs) ^ set(members)):
        problems.append("%s.%s: %s" % (where, name, "only in the stub" if name in defs else "missing from the stub"))
    for name in sorted(set(defs) & set(members)):
        member, fn = members[name], defs[name]
        static = isinstance(member, staticmethod)
        func = member.__func__ if static else member
        if ("staticmethod" in decorators(fn)) != static:
            problems.append("%s.%s: static in one, not in the other" % (where, name))
        stub_params, runtime_params = stub_parameters(fn), runtime_parameters(func)
        if not same_parameters(stub_params, runtime_params):
            problems.append("%s.%s: parameters %s, at run time %s" % (where, name, stub_params, runtime_params))
        if ast.get_docstring(fn, clean=False) != (func.__doc__ or None):
            problems.append("%s.%s: docstring differs" % (where, name))


def check_module(mod, tree, problems):
    declared = {}
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            declared[node.name] = node
            check_class(mod, node, problems)
        elif isinstance(node, ast.AnnAssign):
            name, kind = node.target.id, node.annotation.id
            declared[name] = node
            expected = SCALARS.get(kind) or getattr(mod, kind)
            if not isinstance(getattr(mod, name, None), expected):
                problems.append("%s.%s: not a %s at run time" % (mod.__name__, name, kind))
        elif isinstance(node, ast.ImportFrom) and node.module != "typing":
            for alias in node.names:
                if alias.asname != alias.name:
                    continue  # imported for the stub's own use, not a name of the module
                declared[alias.name] = node
                source = importlib.import_module(node.module)
                if getattr(mod, alias.name, None) is not getattr(source, alias.name):
                    problems.append("%s.%s: not %s.%s at run time" % (mod.__name__, alias.name, node.module,
                                                                       alias.name))
        elif isinstance(node, ast.FunctionDef):
            declared[node.name] = node
            if not same_parameters(stub_parameters(node), runtime_parameters(getattr(mod, node.name))):
                problems.append("%s.%s: parameters differ" % (mod.__name__, node.name))
    runtime = runtime_public_names(mod)
    for name in sorted(set(declared) ^ runtime):
        problems.append("%s.%s: %s" % (mod.__name__, name, "only in the stub" if name in declared
                                       else "missing from the stub"))


@pytest.mark.parametrize("name", MODULES)
def test_stub_declares_the_runtime_interface(name):
    mod = native(name)
    problems = []
    check_module(mod, ast.parse(read_stub(name)), problems)
    assert problems == []


@pytest.mark.parametrize("name", MODULES)
def test_stub_declares_the_attributes_of_new_instances(name):
    # Checked on the module's own instances (data_api, ...): every public
    # attribute a fresh one carries is declared on its class in the stub.
    mod = native(name)
    tree = ast.parse(read_stub(name))
    declared = {n.name: set(a.target.id for a in n.body if isinstance(a, ast.AnnAssign))
                for n in tree.body if isinstance(n, ast.ClassDef)}
    for value in vars(mod).values():
        cls = type(value)
        if cls.__module__ != mod.__name__ or cls.__name__ not in declared:
            continue
        fresh = cls()
        public = set(k for k in vars(fresh) if not k.startswith("_"))
        assert public == declared[cls.__name__], cls.__name__


def test_check_finds_a_drifted_stub():
    # The syntax-tree check itself: a renamed parameter, a dropped default, a
    # missing method and a stray name are each reported.
    mod = native("trade")
    text = read_stub("trade")
    for old, new, expected in [
        ("def init(self, /, config: Dict[str, Any], ctx:", "def init(self, /, config: Dict[str, Any], context:",
         "TradeApi.init: parameters"),
        ("reason: str = '')", "reason: str)", "Failed.__init__: parameters"),
        ("    def run_background(self, /) -> None: ...\n", "", "TradeApi.run_background: missing from the stub"),
        ("trade_api: TradeApi", "trade_api: TradeApi\nextra: int", "extra: only in the stub"),
    ]:
        assert old in text
        problems = []
        check_module(mod, ast.parse(text.replace(old, new, 1)), problems)
        assert any(expected in p for p in problems), (old, problems)


@pytest.mark.parametrize("name", pb_modules())
def test_message_stub_declares_the_descriptors(name):
    mod = importlib.import_module("norvane.pb." + name)
    with open(os.path.join(os.path.dirname(mod.__file__), name + ".pyi"), encoding="utf-8") as f:
        tree = ast.parse(f.read())
    declared = set(n.name for n in tree.body if isinstance(n, ast.ClassDef)) | \
        set(n.target.id for n in tree.body if isinstance(n, ast.AnnAssign))
    assert declared == set(k for k, v in vars(mod).items()
                           if not k.startswith("_") and not isinstance(v, types.ModuleType))
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            fields = [n.target.id for n in node.body if isinstance(n, ast.AnnAssign)]
            descriptor = getattr(mod, node.name).DESCRIPTOR
            expected = ["DESCRIPTOR"] + [v.name for e in descriptor.enum_types for v in [e] + list(e.values)] + \
                [f.name for f in descriptor.fields]
            assert fields == expected, node.name


# -- the types, evaluated ---------------------------------------------------------
#
# The two checks above compare the stubs' text with the runtime; neither
# evaluates a type, so a misspelt name (Optinal[str]) or a malformed one
# (Dict[str]) would reach the stubs and fail only a type checker. Here each
# is evaluated: every type that a module records for its declared operations
# (private ones included, which the stubs leave out), with the imports that
# tools/gen_stubs.py writes for it, and every annotation of the shipped stubs,
# with the stub's own imports.

def evaluate(text, namespace):
    """None when text evaluates in namespace, else the error."""
    try:
        eval(compile(text, "<type>", "eval"), dict(namespace))
    except Exception as e:  # NameError, AttributeError, TypeError, SyntaxError...
        return "%s: %s" % (type(e).__name__, e)
    return None


def declared_type_problems(gen, types_of):
    """[problem] of the declared types: types_of is a module's
    __operation_types__."""
    problems = []
    for qualname, (params, result) in sorted(types_of.items()):
        for name, text in list(params) + [("->", result)]:
            imports = gen["Imports"]()
            gen["note_type_imports"](text, imports)
            namespace = {}
            exec("\n".join(imports.lines()), namespace)
            error = evaluate(text, namespace)
            if error:
                problems.append("%s %s %s: %s" % (qualname, name, text, error))
    return problems


def stub_annotation_problems(mod, source):
    """[problem] of the annotations of a stub's source, evaluated with its imports."""
    tree = ast.parse(source)
    namespace = {}
    imports = [n for n in tree.body if isinstance(n, (ast.Import, ast.ImportFrom))]
    exec(compile(ast.Module(body=imports, type_ignores=[]), "<stub imports>", "exec"), namespace)
    for node in tree.body:  # a class of the stub named without its module
        if isinstance(node, ast.ClassDef):
            namespace.setdefault(node.name, getattr(mod, node.name, None))
    problems = []
    for node in ast.walk(tree):
        if isinstance(node, ast.arg):
            annotation = node.annotation
        elif isinstance(node, ast.FunctionDef):
            annotation = node.returns
        elif isinstance(node, ast.AnnAssign):
            annotation = node.annotation
        else:
            continue
        if annotation is not None:
            text = ast.get_source_segment(source, annotation)
            error = evaluate(text, namespace)
            if error:
                problems.append("line %d %s: %s" % (annotation.lineno, text, error))
    return problems


@pytest.mark.parametrize("name", MODULES)
def test_declared_types_evaluate(name):
    gen = vars(load_generator())
    types_of = native(name).__operation_types__
    assert len(types_of) > 0
    assert declared_type_problems(gen, types_of) == []


@pytest.mark.parametrize("name", MODULES)
def test_stub_annotations_evaluate(name):
    assert stub_annotation_problems(native(name), read_stub(name)) == []


@pytest.mark.parametrize("text, expected", [
    ("Optinal[str]", "NameError"),
    ("Dict[str]", "TypeError"),
    ("pandas.DataFrme", "AttributeError"),
    ("Optional[str", "SyntaxError"),
])
def test_type_evaluation_catches_a_bad_type(text, expected):
    gen = vars(load_generator())
    # a declared type, as a module records it
    problems = declared_type_problems(gen, {"DataApi.get_accounts": ((("account_no", text),), "None")})
    assert len(problems) == 1 and expected in problems[0], problems
    # and in a stub
    source = read_stub("data")
    old = "def get_accounts(self, /, account_no: Optional[str] = None)"
    assert old in source
    bad = source.replace(old, old.replace("Optional[str]", text), 1)
    if expected == "SyntaxError":
        with pytest.raises(SyntaxError):
            ast.parse(bad)
    else:
        problems = stub_annotation_problems(native("data"), bad)
        assert len(problems) == 1 and expected in problems[0], problems
