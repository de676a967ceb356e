"""The opening of a stand-in program that loads scripts/test as the module
`suite`, for the tests that run one of its stage bodies on a stand-in
project in the program's current folder (`project`)."""

import os

SUITE = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "test"))

LOAD_SUITE = f"""
import importlib.machinery, importlib.util, os, sys, tempfile
project = os.getcwd()
loader = importlib.machinery.SourceFileLoader("suite", {SUITE!r})
suite = importlib.util.module_from_spec(importlib.util.spec_from_loader("suite", loader))
loader.exec_module(suite)
"""
