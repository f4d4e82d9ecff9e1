#!/usr/bin/python3
"""Which WebDriver commands a program answers, through WebKitWebDriver and the Selenium client.

    webdriver_probe.py BROWSER_NAME PROGRAM [ARG...]

Serves a small form over HTTPS on loopback (with the end-to-end test certificate of a build
configured with -DSHELL_E2E=ON, given as SHELL_E2E_CERT and SHELL_E2E_KEY), lets the driver start
PROGRAM with ARGs (on the port SHELL_E2E_HUB_PORT, default 47801, which the test build loads), and
tries each command on the form, printing one line per command: "ok" with
what the page then shows, or the driver's error. Run it under scripts/with-display.sh. For example,
the bare engine against the shell (from the repository root, after a test build with benchmarks):

    export SHELL_E2E_CERT=build/test/e2e-tls/cert.pem SHELL_E2E_KEY=build/test/e2e-tls/key.pem
    export ASAN_OPTIONS=detect_leaks=0  # what GTK and the engine keep until exit is not ours
    bash scripts/with-display.sh bench/baseline/webdriver_probe.py baseline \\
        build/test/bench/baseline/bench_baseline https://127.0.0.1:47801/form --automation
    SHELL_WEBVIEW_AUTOMATION=true bash scripts/with-display.sh bench/baseline/webdriver_probe.py \\
        Osterlin build/test/native/gtk/tarnwick

Both programs use the engine's GTK 4 build (webkitgtk-6.0); both answer "unsupported operation" to
element clicks, typed keys and actions, and "ok" to the rest."""

import http.server
import os
import ssl
import sys
import tempfile
import threading

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.remote.command import Command

PORT = int(os.environ.get("SHELL_E2E_HUB_PORT", "47801"))  # the test build's hub port
FORM = b"""<!doctype html><meta charset="utf-8"><title>probe</title>
<input id="name" autofocus><button id="go">Go</button><p id="out"></p>
<script>
document.getElementById('go').onclick = () => {
  document.getElementById('out').textContent = 'Hello, ' + document.getElementById('name').value;
};
</script>"""


class Form(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(FORM)))
        self.end_headers()
        self.wfile.write(FORM)

    def log_message(self, *args):
        pass


def serve():
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", PORT), Form)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.environ["SHELL_E2E_CERT"], os.environ["SHELL_E2E_KEY"])
    httpd.socket = ctx.wrap_socket(httpd.socket, server_side=True)
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    return httpd


def main(argv):
    if len(argv) < 3:
        print(__doc__)
        return 2
    name, program, args = argv[1], os.path.abspath(argv[2]), argv[3:]
    httpd = serve()
    options = webdriver.WebKitGTKOptions()
    options.binary_location = program
    for arg in args:
        options.add_argument(arg)
    options.set_capability("browserName", name)
    options.set_capability("acceptInsecureCerts", True)
    os.environ.setdefault("HOME", tempfile.mkdtemp(prefix="probe-"))
    driver = webdriver.WebKitGTK(options=options)
    try:
        url = f"https://127.0.0.1:{PORT}/form"
        steps = {
            "navigate": lambda: driver.get(url),
            "title": lambda: driver.title,
            "script": lambda: driver.execute_script("return 6 * 7"),
            "screenshot": lambda: len(driver.get_screenshot_as_png()),
            "element send keys": lambda: driver.find_element(By.ID, "name").send_keys("Ada"),
            "element click": lambda: driver.find_element(By.ID, "go").click(),
            "actions": lambda: ActionChains(driver).click(driver.find_element(By.ID, "go"))
            .send_keys("!").perform(),
        }
        for step, run in steps.items():
            try:
                value = run()
                shown = driver.find_element(By.ID, "out").text
                print(f"{step}: ok ({value!r}; the page shows {shown!r})")
            except WebDriverException:
                # The client drops the driver's error name when the message is empty: ask again
                # without the client's error handling.
                print(f"{step}: {raw_error(driver, step)}")
    finally:
        driver.quit()
        httpd.shutdown()
    return 0


def raw_error(driver, step):
    element = driver.find_element(By.ID, "go")
    command, params = {
        "element click": (Command.CLICK_ELEMENT, {"id": element.id}),
        "element send keys": (Command.SEND_KEYS_TO_ELEMENT,
                              {"id": element.id, "text": "a", "value": ["a"]}),
        "actions": (Command.W3C_ACTIONS, {"actions": [{
            "type": "key", "id": "k", "actions": [{"type": "keyDown", "value": "a"},
                                                  {"type": "keyUp", "value": "a"}]}]}),
    }.get(step, (None, None))
    if command is None:
        return "failed"
    params["sessionId"] = driver.session_id
    answer = driver.command_executor.execute(command, params)["value"]
    return f"driver answered {answer}"


if __name__ == "__main__":
    sys.exit(main(sys.argv))
