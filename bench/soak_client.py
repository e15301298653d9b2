#!/usr/bin/env python3
"""Clients for soak.sh, each running until a deadline and then printing "SENT ANSWERED".

    soak_client.py MODE PROXY_PORT ORIGIN_URL SECONDS

    keepalive  GET /small/... one after another on one kept connection to the proxy
    secrets    POSTs carrying fake credentials (an AWS key pair, a card number, an e-mail
               address), a few a second, on one kept connection
    vanishing  clients that go away: half a request head and a close, or a slow answer
               abandoned after 300 ms
"""
import http.client
import socket
import sys
import time

FAKE_SECRETS = (
    "aws_access_key_id=AKIAIOSFODNN7EXAMPLE"
    "&aws_secret_access_key=wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"
    "&card=4111111111111111&contact=soak.tester@example.org"
)


def keep_alive(proxy_port, origin, deadline, post_secrets):
    sent = answered = 0
    connection = None
    while time.monotonic() < deadline:
        if connection is None:
            connection = http.client.HTTPConnection("127.0.0.1", proxy_port, timeout=30)
        sent += 1
        try:
            if post_secrets:
                connection.request("POST", f"{origin}/upload/ci/{sent}", body=FAKE_SECRETS,
                                   headers={"Content-Type": "application/x-www-form-urlencoded"})
            else:
                connection.request("GET", f"{origin}/small/{sent}")
            response = connection.getresponse()
            response.read()
            if response.status == 200:
                answered += 1
            if response.getheader("Connection", "").lower() == "close":
                connection.close()
                connection = None
        except (OSError, http.client.HTTPException):
            connection.close()
            connection = None
        if post_secrets:
            time.sleep(0.25)
    return sent, answered


def vanishing(proxy_port, origin, deadline):
    sent = 0
    host = origin.split("//", 1)[1]
    while time.monotonic() < deadline:
        sent += 1
        try:
            with socket.create_connection(("127.0.0.1", proxy_port), timeout=5) as client:
                if sent % 2:
                    # Half a head, then gone.
                    client.sendall(f"GET {origin}/small/half HTTP/1.1\r\nHost: ".encode())
                else:
                    # A whole request for a slow answer, abandoned early.
                    client.sendall(f"GET {origin}/slow/3 HTTP/1.1\r\nHost: {host}\r\n\r\n".encode())
                    time.sleep(0.3)
        except OSError:
            pass
        time.sleep(0.2)
    return sent, 0


def main():
    mode, proxy_port, origin, seconds = sys.argv[1], int(sys.argv[2]), sys.argv[3], float(sys.argv[4])
    deadline = time.monotonic() + seconds
    if mode == "keepalive":
        sent, answered = keep_alive(proxy_port, origin, deadline, False)
    elif mode == "secrets":
        sent, answered = keep_alive(proxy_port, origin, deadline, True)
    elif mode == "vanishing":
        sent, answered = vanishing(proxy_port, origin, deadline)
    else:
        sys.exit(f"unknown mode {mode}")
    print(sent, answered)


if __name__ == "__main__":
    main()
