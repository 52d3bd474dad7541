#!/bin/sh
# Regenerates python/norvane/pb/*_pb2.py from proto/*.proto.
#
# The generator is pinned: protoc 25.1 as bundled with grpcio-tools 1.62.3,
# installed into a throwaway venv. Its output has no runtime version check
# (protoc 26 and newer add one that refuses any older protobuf runtime) and
# works with every protobuf release from 3.20 on, which is what pyproject.toml
# admits. Needs a python3 from 3.8 to 3.12 (grpcio-tools 1.62.3 has wheels for
# those) and the network for pip.
set -eu
cd "$(dirname "$0")/.."
PYTHON=${PYTHON:-python3}
venv=$(mktemp -d)
trap 'rm -rf "$venv"' EXIT
"$PYTHON" -m venv "$venv"
"$venv/bin/python" -m pip install --quiet "grpcio-tools==1.62.3"
"$venv/bin/python" -m grpc_tools.protoc --version
"$venv/bin/python" -m grpc_tools.protoc -Iproto --python_out=python/norvane/pb proto/*.proto
