#!/bin/sh
# Regenerates python/norvane/pb/*_pb2.py from proto/*.proto.
# Needs grpcio-tools (pip install grpcio-tools); the protobuf runtime range in
# pyproject.toml must admit the version named in the generated files.
set -e
cd "$(dirname "$0")/.."
python3 -m grpc_tools.protoc -Iproto --python_out=python/norvane/pb proto/*.proto
