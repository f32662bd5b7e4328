// A stand-in ttyd server on loopback for the WebSocket terminal tests (ttyd itself is not
// packaged for Debian 12). It speaks ttyd's protocol on /ws under the subprotocol "tty":
// the opening JSON message with the credential and the window size starts a shell in a
// pseudo-terminal (python3's pty module); "0" input, "1" resize, "2" pause and "3" resume
// from the client; "0" output, "1" title and "2" preferences from the server. The connection
// closes normally when the shell exits with status 0.
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { WebSocketServer } from 'ws';

// Runs argv[3:] in a new pseudo-terminal of argv[1] columns and argv[2] rows, relays stdin
// to it and its output to stdout, and takes "columns rows" lines on descriptor 3 as resizes.
const RELAY = `
import fcntl, os, pty, select, struct, sys, termios
pid, fd = pty.fork()
if pid == 0:
    os.execvp(sys.argv[3], sys.argv[3:])
def size(cols, rows):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack('HHHH', rows, cols, 0, 0))
size(int(sys.argv[1]), int(sys.argv[2]))
inputs, pending = [0, fd, 3], b''
while fd in inputs:
    for r in select.select(inputs, [], [])[0]:
        try:
            data = os.read(r, 65536)
        except OSError:
            data = b''
        if not data:
            inputs.remove(r)
        elif r == fd:
            os.write(1, data)
        elif r == 0:
            os.write(fd, data)
        else:
            pending += data
            while b'\\n' in pending:
                line, pending = pending.split(b'\\n', 1)
                size(*map(int, line.split()))
sys.exit(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))
`;

const message = (command, payload = '') => Buffer.concat([Buffer.from(command), Buffer.from(payload)]);

/**
 * Starts the server on 127.0.0.1 at a free port. `credential` (the Base64 of "user:password")
 * is asked for, as ttyd asks for its own, in the upgrade's Basic authorization and in the
 * opening message. Resolves to { port, received, close }: `received` lists the client's
 * commands as they arrive ("{", "0", "1", "2", "3").
 */
export async function startTtydStandIn({ shell = ['/bin/sh'], env = process.env, credential = '' } = {}) {
  const received = [];
  const children = new Set();
  const http = createServer((req, res) => {
    res.writeHead(404, { 'content-type': 'text/plain' });
    res.end('not found');
  });
  const wss = new WebSocketServer({ noServer: true, handleProtocols: (protocols) => (protocols.has('tty') ? 'tty' : false) });
  http.on('upgrade', (req, socket, head) => {
    if (req.url !== '/ws') return socket.end('HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n');
    if (credential && req.headers.authorization !== `Basic ${credential}`)
      return socket.end('HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n');
    wss.handleUpgrade(req, socket, head, (ws) => serve(ws));
  });

  function serve(ws) {
    ws.send(message('1', 'sh (stand-in)'));
    ws.send(message('2', '{}'));
    let child;
    ws.on('message', (data) => {
      const bytes = Buffer.from(data);
      const command = String.fromCharCode(bytes[0]);
      received.push(command);
      if (!child) {
        const opening = command === '{' ? JSON.parse(bytes.toString()) : {};
        if (command !== '{' || (credential && opening.AuthToken !== credential)) return ws.close(1008);
        child = spawn('python3', ['-c', RELAY, String(opening.columns), String(opening.rows), ...shell], {
          env,
          stdio: ['pipe', 'pipe', 'inherit', 'pipe'],
        });
        children.add(child);
        child.stdout.on('data', (d) => ws.send(message('0', d)));
        child.on('exit', (code) => {
          children.delete(child);
          if (code === 0) ws.close(1000);
          else ws.terminate();
        });
        return;
      }
      const payload = bytes.subarray(1);
      if (command === '0') child.stdin.write(payload);
      else if (command === '1') {
        const { columns, rows } = JSON.parse(payload.toString());
        child.stdio[3].write(`${columns} ${rows}\n`);
      } else if (command === '2') child.stdout.pause();
      else if (command === '3') child.stdout.resume();
    });
    ws.on('close', () => child?.kill('SIGHUP'));
  }

  await new Promise((resolve) => http.listen(0, '127.0.0.1', resolve));
  return {
    port: http.address().port,
    received,
    close: async () => {
      for (const c of children) c.kill('SIGKILL');
      for (const ws of wss.clients) ws.terminate();
      await new Promise((resolve) => http.close(resolve));
    },
  };
}
