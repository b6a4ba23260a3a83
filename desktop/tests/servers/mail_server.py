#!/usr/bin/env python3
"""An SMTP server with TLS from the first byte and a login, for the native tests.

Prints "port N" once it listens on 127.0.0.1. Accepts the login --user/--password only
(PLAIN or LOGIN); refuses recipients whose address starts with "reject". Every greeting adds a
line to OUT/connections; every accepted mail is written as OUT/mail-N.json with the envelope,
the raw message and its headers and body as a mail reader decodes them.
"""
import argparse
import asyncio
import email
import email.policy
import json
import logging
import os
import ssl
import sys
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    args = parser.parse_args()
    logins = {}
    # The login is offered without STARTTLS because the whole connection is TLS already.
    warnings.filterwarnings("ignore")
    logging.getLogger("mail.log").setLevel(logging.ERROR)

    class Handler:
        def __init__(self):
            self.count = 0

        async def handle_EHLO(self, server, session, envelope, hostname, responses):
            with open(os.path.join(args.out, "connections"), "a") as f:
                f.write(hostname + "\n")
            session.host_name = hostname
            return responses

        async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
            if address.startswith("reject"):
                return "550 5.1.1 mailbox unavailable"
            envelope.rcpt_tos.append(address)
            return "250 OK"

        async def handle_DATA(self, server, session, envelope):
            self.count += 1
            raw = envelope.original_content
            message = email.message_from_bytes(raw, policy=email.policy.default)
            record = {
                "mail_from": envelope.mail_from,
                "rcpt_tos": envelope.rcpt_tos,
                "login": logins.get(id(session)),
                "raw": raw.decode("utf-8", "replace"),
                "headers": [[name, str(value)] for name, value in message.items()],
                "body": message.get_content(),
            }
            path = os.path.join(args.out, "mail-%d.json" % self.count)
            with open(path + ".tmp", "w") as f:
                json.dump(record, f)
            os.rename(path + ".tmp", path)
            return "250 Message accepted"

    def authenticator(server, session, envelope, mechanism, auth_data):
        if not isinstance(auth_data, LoginPassword):
            return AuthResult(success=False, handled=False)
        ok = auth_data.login.decode() == args.user and auth_data.password.decode() == args.password
        if ok:
            logins[id(session)] = [auth_data.login.decode(), mechanism]
        return AuthResult(success=ok, handled=False)

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    handler = Handler()

    async def serve():
        loop = asyncio.get_running_loop()
        server = await loop.create_server(
            lambda: SMTP(handler, hostname="mail.test", authenticator=authenticator,
                         auth_required=True, auth_require_tls=False),
            host="127.0.0.1", port=0, ssl=context)
        print("port", server.sockets[0].getsockname()[1], flush=True)
        await server.serve_forever()

    asyncio.run(serve())


if __name__ == "__main__":
    sys.exit(main())
