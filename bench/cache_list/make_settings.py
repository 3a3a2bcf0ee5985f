"""A settings file holding a learnt cache of N tracks, in the form the program writes it."""
import base64
import json
import os
import sys

count, path = int(sys.argv[1]), sys.argv[2]
members = []
for i in range(count):
    key = f"Track number {i}|Some Artist|Some Album"
    rate, bits = (44100, 16) if i % 2 == 0 else (96000, 24)
    members.append(json.dumps(key, ensure_ascii=False) +
                   f':{{"sampleRate":{rate},"bitDepth":{bits},"learnedAt":788918400.25}}')
cache = base64.b64encode(("{" + ",".join(members) + "}").encode()).decode()
os.makedirs(os.path.dirname(path), exist_ok=True)
with open(path, "w") as out:
    out.write('{\n  "AudioFormatCache": {"$data": "' + cache + '"},\n  "followedPlayer": "mpv"\n}\n')
