# Reads a message with python3-protobuf by the descriptor set and turns it
# into JSON, or writes a message from JSON.
#   pb_cross.py DESCRIPTORS TYPE decode IN.bin OUT.json
#   pb_cross.py DESCRIPTORS TYPE encode IN.json OUT.bin
import sys

from google.protobuf import descriptor_pb2, descriptor_pool, json_format, message_factory

descriptors, type_name, mode, source, target = sys.argv[1:6]
files = descriptor_pb2.FileDescriptorSet()
with open(descriptors, "rb") as f:
    files.ParseFromString(f.read())
pool = descriptor_pool.DescriptorPool()
for file in files.file:
    pool.Add(file)
message = message_factory.MessageFactory(pool).GetPrototype(pool.FindMessageTypeByName(type_name))()
if mode == "decode":
    with open(source, "rb") as f:
        message.ParseFromString(f.read())
    with open(target, "w") as f:
        f.write(json_format.MessageToJson(message, preserving_proto_field_name=True, sort_keys=True, indent=None))
else:
    with open(source) as f:
        json_format.Parse(f.read(), message)
    with open(target, "wb") as f:
        f.write(message.SerializeToString())
