"""Serves the folder FOLDER on 127.0.0.1:PORT as most web servers are set up:
a file, or a folder's index.html, and for a folder without one 404, never
a listing, so that nothing is found but through what is published.

usage: python3 .ci/serve.py FOLDER PORT
"""

import functools
import http.server
import sys


class Handler(http.server.SimpleHTTPRequestHandler):
    def list_directory(self, path):
        self.send_error(404)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__.split("\n\n")[1])
    handler = functools.partial(Handler, directory=sys.argv[1])
    http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[2])), handler).serve_forever()
