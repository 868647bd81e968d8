"""The source types the packer takes and the messages they are text of.

Read from the packer's own source (its tables of extensions, message
definitions and message types) and from the .proto files of the tree,
through protoc's descriptor set.
"""
import os
import re
import subprocess
import tempfile

from google.protobuf import descriptor_pb2

PROTO_ROOTS = ["engine/*/proto", "extensions/*/proto"]


def packer_source(tree):
    with open(os.path.join(tree, "tools/packer/main.cpp"), encoding="utf-8") as f:
        return f.read()


def source_extensions(tree):
    """Every file extension the packer matches a source by."""
    text = packer_source(tree)
    return sorted(set(re.findall(r'"(\.[a-z_]+)"', text)))


# Text sources "NAME.pbtxt" name their message in header comments; these
# are the ones every game has.
HEADER_SOURCES = [
    ("collectionc.pbtxt", "gameobject/gameobject_ddf.proto", "dmGameObjectDDF.CollectionDesc"),
    ("goc.pbtxt", "gameobject/gameobject_ddf.proto", "dmGameObjectDDF.PrototypeDesc"),
    ("input_bindingc.pbtxt", "input/input_ddf.proto", "dmInputDDF.InputBinding"),
]


def typed_sources(tree):
    """(extension or None, proto file, message type) of every text source."""
    text = packer_source(tree)
    found = list(HEADER_SOURCES)
    found += re.findall(r'\{"(\.[a-z_]+)", "([\w\-/]+\.proto)", "(\w+\.\w+)"\}', text)
    pairs = {(p, m) for _, p, m in found}
    # Sources compiled by a function of their own name their message inline.
    for p, m in re.findall(r'"([\w\-/]+\.proto)", "(dm\w+\.\w+)"', text):
        if (p, m) not in pairs:
            found.append((None, p, m))
            pairs.add((p, m))
    return found


def proto_roots(tree):
    import glob
    roots = []
    for pattern in PROTO_ROOTS:
        roots.extend(sorted(glob.glob(os.path.join(tree, pattern))))
    return roots


def load_messages(tree, proto_files):
    """Full name (without the leading dot) -> DescriptorProto, nested ones
    included, for the proto files and what they import."""
    roots = proto_roots(tree)
    with tempfile.TemporaryDirectory() as work:
        out = os.path.join(work, "set.pb")
        args = ["protoc", "--include_imports", "--descriptor_set_out=" + out]
        args += ["-I" + r for r in roots] + ["-I/usr/include"] + sorted(set(proto_files))
        subprocess.run(args, check=True)
        files = descriptor_pb2.FileDescriptorSet()
        with open(out, "rb") as f:
            files.ParseFromString(f.read())
    messages, enums = {}, {}

    def add(prefix, message):
        name = prefix + "." + message.name if prefix else message.name
        messages[name] = message
        for nested in message.nested_type:
            add(name, nested)
        for enum in message.enum_type:
            enums[name + "." + enum.name] = enum

    for f in files.file:
        for message in f.message_type:
            add(f.package, message)
        for enum in f.enum_type:
            enums[(f.package + "." if f.package else "") + enum.name] = enum
    return messages, enums


def reachable(messages, root):
    """The message and every message type its fields use, recursively, in
    the order they are first reached."""
    order, todo = [], [root]
    while todo:
        name = todo.pop(0)
        if name in order or name not in messages:
            continue
        order.append(name)
        for field in messages[name].field:
            if field.type == descriptor_pb2.FieldDescriptorProto.TYPE_MESSAGE:
                todo.append(field.type_name.lstrip("."))
    return order
