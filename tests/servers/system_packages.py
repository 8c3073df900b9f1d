"""Debian's Python packages for the test servers (python3-msgpack,
python3-pycryptodome, python3-ecdsa): an interpreter of its own (a pyenv one
ahead of the system's on the path) does not see them, so a module that does
not import as it is is looked for among the system's packages too."""
import importlib
import sys

_SYSTEM = "/usr/lib/python3/dist-packages"
_mods = {}


def module(*names):
    """The first of `names` that imports; raises the last ImportError."""
    for attempt in (0, 1):
        if attempt and _SYSTEM not in sys.path:
            sys.path.append(_SYSTEM)
        for name in names:
            if name in _mods:
                return _mods[name]
            try:
                _mods[name] = importlib.import_module(name)
                return _mods[name]
            except ImportError as e:
                err = e
    raise err
