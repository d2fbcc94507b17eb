"""Requests to the web server as raw bytes, for the server's tests."""

import socket


def exchange(port, request, timeout=10):
    """Sends raw request bytes; returns (status, headers, body) of the response, read until
    the server closes the connection."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as connection:
        connection.sendall(request)
        response = b""
        while chunk := connection.recv(65536):
            response += chunk
    head, _, body = response.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = dict(line.split(": ", 1) for line in lines[1:])
    return int(lines[0].split()[1]), headers, body
