"""The FTP server of a simulated KB4 device.

Serves one folder to one user on 127.0.0.1 at a port the system picks and
prints that port as the first line on standard output. Usage:
    kb4_ftp_server.py ROOT USER PASSWORD PERMISSIONS
PERMISSIONS are pyftpdlib's letters; leave out "d" to make every delete fail.
"""
import logging
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    root, user, password, perm = sys.argv[1:5]
    logging.basicConfig(level=logging.ERROR)
    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, root, perm=perm)
    handler = FTPHandler
    handler.authorizer = authorizer
    handler.auth_failed_timeout = 0  # answer a wrong password at once
    server = FTPServer(("127.0.0.1", 0), handler)
    print(server.address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
