#!/usr/bin/env python3
"""An RFC 3161 timestamp authority over HTTP on 127.0.0.1, answering each request
with `openssl ts -reply` from the key and certificate given. It writes the port it
listens on to PORT_FILE once it is ready.

Usage: timestamp_server.py CONFIG KEY CERTIFICATE PORT_FILE
"""
import http.server
import subprocess
import sys
import tempfile

config, key, certificate, port_file = sys.argv[1:5]


class Authority(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers["Content-Length"]))
        with tempfile.NamedTemporaryFile() as request:
            request.write(query)
            request.flush()
            answer = subprocess.run(
                ["openssl", "ts", "-reply", "-config", config, "-queryfile", request.name,
                 "-inkey", key, "-signer", certificate, "-out", "/dev/stdout"],
                capture_output=True)
        if answer.returncode != 0:
            self.send_error(500, answer.stderr.decode(errors="replace"))
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(answer.stdout)))
        self.end_headers()
        self.wfile.write(answer.stdout)

    def log_message(self, *arguments):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Authority)
with open(port_file, "w") as file:
    file.write(str(server.server_address[1]))
server.serve_forever()
