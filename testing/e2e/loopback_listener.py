"""A listener on 127.0.0.1 that stands for every host a book must not
reach: it writes the port it took to PORT_FILE, then one line to LOG for each
connection ("GET /img", or "RAW" for one that sent no request line), and
answers each request as an outside page would: an HTML page painted red
(#c00000) for the pages a frame is sent to, an empty 200 allowing any origin
otherwise. It stops by itself after LIFETIME seconds (default 600).
  loopback_listener.py PORT_FILE LOG [LIFETIME]
"""
import os
import socket
import sys
import threading
import time

OUTSIDE_PAGE = b'<!DOCTYPE html><html><body style="margin:0;background:#c00000;height:100vh">Outside</body></html>'


def answer(conn, log, lock):
    with conn:
        conn.settimeout(5)
        head = b""
        try:
            while b"\r\n\r\n" not in head and len(head) < 65536:
                chunk = conn.recv(4096)
                if not chunk:
                    break
                head += chunk
        except OSError:
            pass
        first = head.split(b"\r\n", 1)[0].decode("latin1")
        parts = first.split(" ")
        line = f"{parts[0]} {parts[1]}" if len(parts) >= 2 else "RAW"
        with lock:
            log.write(line + "\n")
            log.flush()
        path = parts[1] if len(parts) >= 2 else ""
        page = any(path.startswith(p) for p in ("/away", "/inner", "/frame", "/refresh", "/popup"))
        body = OUTSIDE_PAGE if page else b""
        kind = b"text/html" if page else b"text/plain"
        try:
            conn.sendall(
                b"HTTP/1.1 200 OK\r\nContent-Type: " + kind + b"\r\nAccess-Control-Allow-Origin: *\r\n"
                b"Content-Length: " + str(len(body)).encode() + b"\r\nConnection: close\r\n\r\n" + body
            )
        except OSError:
            pass


def main():
    port_file, log_path = sys.argv[1], sys.argv[2]
    lifetime = float(sys.argv[3]) if len(sys.argv) > 3 else 600.0
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(64)
    server.settimeout(1)
    lock = threading.Lock()
    with open(log_path, "a") as log:
        with open(port_file + ".part", "w") as f:
            f.write(str(server.getsockname()[1]))
        os.replace(port_file + ".part", port_file)
        end = time.monotonic() + lifetime
        workers = []
        while time.monotonic() < end:
            try:
                conn, _ = server.accept()
            except socket.timeout:
                continue
            worker = threading.Thread(target=answer, args=(conn, log, lock), name="listener-answer")
            worker.start()
            workers.append(worker)
            workers = [w for w in workers if w.is_alive()]
        for worker in workers:
            worker.join()
    server.close()


if __name__ == "__main__":
    main()
