"""An HTTP(S) server for the HTTP client test, on Python's http.server.

  http_server.py PORT DIR [CERT KEY]

Serves the files of DIR, and these paths:
  /echo...      the request line and the User-Agent header, as the body
  /hop/N        redirects to /hop/N-1, and /hop/0 to /a.txt
  /loop         redirects to itself for ever
  /missing      404 with a body;  /empty  200 without a body
  /garbage      bytes that are no HTTP answer
  /nocode       a status line without a code
  /longline     a 1 MB header line
  /drop         announces 1000 bytes, sends 10, closes
  /stall        headers, then silence
"""
import http.server, os, ssl, sys, time


class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *a):
        pass

    def raw(self, data):
        self.wfile.write(data)
        self.wfile.flush()
        self.close_connection = True

    def answer(self, code, body, headers=()):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        p = self.path
        if p.startswith('/echo'):
            body = ('%s|%s' % (self.requestline, self.headers.get('User-Agent'))).encode()
            return self.answer(200, body)
        if p.startswith('/hop/'):
            n = int(p[5:])
            return self.answer(302, b'moved', [('Location', '/a.txt' if n == 0 else '/hop/%d' % (n - 1))])
        if p == '/loop':
            return self.answer(302, b'again', [('Location', '/loop')])
        if p == '/missing':
            return self.answer(404, b'no such page')
        if p == '/empty':
            return self.answer(200, b'')
        if p == '/garbage':
            return self.raw(b'\x00\xffthis is not http at all\r\n\r\n')
        if p == '/nocode':
            return self.raw(b'HTTP/1.1 \r\nContent-Length: 2\r\n\r\nhi')
        if p == '/longline':
            return self.raw(b'HTTP/1.1 200 OK\r\nX-Long: ' + b'x' * (1 << 20) + b'\r\nContent-Length: 2\r\n\r\nhi')
        if p == '/drop':
            return self.raw(b'HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n0123456789')
        if p == '/stall':
            self.wfile.write(b'HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n01')
            self.wfile.flush()
            time.sleep(40)
            return
        return super().do_GET()


def main():
    port, root = int(sys.argv[1]), sys.argv[2]
    os.chdir(root)
    srv = http.server.ThreadingHTTPServer(('127.0.0.1', port), Handler)
    srv.daemon_threads = True
    if len(sys.argv) > 4:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(sys.argv[3], sys.argv[4])
        srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
    srv.serve_forever()


main()
