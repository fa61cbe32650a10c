"""What the tests of sdfdriver share: SDF files made from their lines, and
calls interrupted as Ctrl-C interrupts them."""
import os
import signal
import threading
import time

import pytest

WORKED = "NAME:C:10,BIRTH:D,OK:L,AMOUNT:N:8:2"


def sdf_bytes(lines, end=b"\r\n\x1a"):
    """The bytes of a file of these lines (str in UTF-8, or bytes), CR LF each, then 0x1A."""
    encoded = [line.encode() if isinstance(line, str) else line for line in lines]
    return b"\r\n".join(encoded) + (end if encoded else b"\x1a")


@pytest.fixture
def make_file(tmp_path):
    def make(lines, name="data.sdf", end=b"\r\n\x1a"):
        path = tmp_path / name
        path.write_bytes(sdf_bytes(lines, end))
        return path
    return make


@pytest.fixture
def worked_file(make_file):
    return make_file([
        "Smith     19800517T 1234.50",
        "Jones     20001231F   -3.00",
        "Ng, Li            F    0.00",
        "Müller   19550228T99999.99",
        "Okafor    19990704T -250.75",
    ])


def interrupted_after(call, delay):
    """Runs `call` with a SIGINT sent to the process `delay` seconds into it;
    answers the seconds from the signal to the KeyboardInterrupt, or None
    when the call ended without one."""
    sent = []

    def interrupt():
        time.sleep(delay)
        sent.append(time.perf_counter())
        os.kill(os.getpid(), signal.SIGINT)

    sender = threading.Thread(target=interrupt)
    sender.start()
    try:
        call()
        sender.join()
        time.sleep(0.01)  # where a signal left for later is raised
    except KeyboardInterrupt:
        return time.perf_counter() - sent[0]
    finally:
        sender.join()
    return None
