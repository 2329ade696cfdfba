#!/usr/bin/env python3
"""Module docstring."""
from __future__ import annotations
import re, sys

@dataclass(frozen=True)
class Point(Base, metaclass=Meta):
    x: int = 0
    y: float = 1.5e-3

    def __init__(self, *args, **kwargs) -> None:
        super().__init__(*args, **kwargs)
        self.name = f"point {self.x!r:>10} {{literal}}"

    async def run(self):
        async with lock:
            await asyncio.sleep(0.1)
        return [i ** 2 for i in range(10) if i % 2 == 0]

pattern = re.compile(r"^\d+(?P<rest>\w*)$", re.M)
b = b'bytes\x00' + rb"raw\d"
lam = lambda a, b=2: a @ b
match command.split():
    case [action, *rest] if action != "go":
        pass
print("done", file=sys.stderr)  # trailing comment
