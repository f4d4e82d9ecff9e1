"""The shell driven by a WebDriver client: the Selenium client Debian ships (python3-selenium)
through WebKitWebDriver, as the README's automation section tells a user to do it.

A session drives the shell's own window: title, scripts, screenshots, the window's size,
navigation and history. Input is what the engine cannot give: its GTK 4 build (webkitgtk-6.0)
carries no input simulation for automation, so element clicks, typed keys and the actions API
answer "unsupported operation" for any program, the shell or a bare one (the same engine version
through the GTK 3 API does simulate them). The last scenario pins that down, so that the day the
engine gains input it fails and the typing-and-clicking scenario takes its place."""

import json
import os
import signal
import struct
import time

from harness import HUB, Failure, check, check_eq
from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.common.by import By
from selenium.webdriver.remote.command import Command
from selenium.webdriver.webkitgtk.service import Service

PAGE = HUB + "/webdriver/form.html"
SECOND = HUB + "/webdriver/second.html"


class Session:
    """WebKitWebDriver started with the harness's environment, and a Selenium session on it."""

    def __init__(self, h):
        # The driver passes its environment on to the program it starts; the shell allows
        # automation only when it finds the variable there.
        env = h.env({"SHELL_WEBVIEW_AUTOMATION": "true"})
        self.service = Service("WebKitWebDriver", env=env,
                               log_path=os.path.join(h.tmp, "driver.txt"))
        self.service.start()
        options = webdriver.WebKitGTKOptions()
        options.binary_location = os.environ["SHELL_BIN"]
        options.set_capability("browserName", "Osterlin")
        # The test hub's certificate is self-signed; the test build trusts it for that host.
        options.set_capability("acceptInsecureCerts", True)
        try:
            self.driver = webdriver.Remote(command_executor=self.service.service_url,
                                           options=options)
        except Exception:
            self.service.stop()
            raise

    def shell_pids(self):
        """The driver's child processes: the shell, while it runs."""
        pids = []
        for entry in os.listdir("/proc"):
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except (OSError, IndexError):
                continue
            if int(fields[1]) == self.service.process.pid:
                pids.append(int(entry))
        return pids

    def raw(self, command, **params):
        """A command's answer as the driver gave it (no exception for an error)."""
        params["sessionId"] = self.driver.session_id
        answer = self.driver.command_executor.execute(command, params)["value"]
        # An error answer comes back as the body's text.
        return json.loads(answer)["value"] if isinstance(answer, str) else answer

    def close(self):
        """Ends the session if it is still open, the driver, and whatever of the shell is left."""
        left = self.shell_pids()
        try:
            self.driver.quit()
        except WebDriverException:
            pass  # already ended by the scenario, or the driver is gone
        finally:
            self.service.stop()
            for pid in left:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass


def wait_until(predicate, what, timeout=20):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise Failure(f"timed out waiting for {what}")
        time.sleep(0.1)  # the driver and /proc have no event to await


def png_size(data):
    check_eq(data[:8], b"\x89PNG\r\n\x1a\n", "PNG signature")
    return struct.unpack(">II", data[16:24])


def scenario_session_drives_window(h):
    h.serve("webdriver/form.html")
    s = Session(h)
    try:
        d = s.driver
        check_eq(d.capabilities.get("browserName"), "Osterlin", "browser name")
        # The shell reports version 1.0.0; the engine writes it without trailing zero parts.
        check_eq(d.capabilities.get("browserVersion"), "1", "browser version")

        d.get(PAGE)
        check_eq(d.title, "WebDriver form", "title")
        check_eq(d.execute_script("return [isShell, 6 * 7]"), [True, 42], "script result")
        check_eq(d.find_element(By.ID, "greet").text, "Greet", "text of an element")

        d.set_window_size(1000, 760)
        size = d.get_window_size()
        check_eq((size["width"], size["height"]), (1000, 760), "window size")
        viewport = d.execute_script(
            "return [innerWidth * devicePixelRatio, innerHeight * devicePixelRatio]")
        check_eq(list(png_size(d.get_screenshot_as_png())), viewport,
                 "screenshot size against the page's viewport")

        d.get(SECOND)
        check_eq(d.find_element(By.ID, "where").text, "The second page.", "after navigating")
        d.back()
        check_eq((d.current_url, d.title), (PAGE, "WebDriver form"), "after going back")

        shells = s.shell_pids()
        check(shells, "the driver started the shell")
        d.quit()
        wait_until(lambda: not any(os.path.exists(f"/proc/{pid}") for pid in shells),
                   "the shell to end with the session")
    finally:
        s.close()


def scenario_input_not_in_engine(h):
    h.serve("webdriver/form.html")
    s = Session(h)
    try:
        d = s.driver
        d.get(PAGE)
        name = d.find_element(By.ID, "name")
        greet = d.find_element(By.ID, "greet")
        x, y = d.execute_script("const r = arguments[0].getBoundingClientRect();"
                                "return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]",
                                greet)
        pointer = {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
                   "actions": [{"type": "pointerMove", "x": x, "y": y, "origin": "viewport"},
                               {"type": "pointerDown", "button": 0},
                               {"type": "pointerUp", "button": 0}]}
        keys = {"type": "key", "id": "keyboard",
                "actions": [{"type": "keyDown", "value": "a"}, {"type": "keyUp", "value": "a"}]}
        answers = {
            "element click": s.raw(Command.CLICK_ELEMENT, id=greet.id),
            "element send keys": s.raw(Command.SEND_KEYS_TO_ELEMENT, id=name.id, text="Ada",
                                       value=list("Ada")),
            "pointer actions": s.raw(Command.W3C_ACTIONS, actions=[pointer]),
            "key actions": s.raw(Command.W3C_ACTIONS, actions=[keys]),
        }
        for what, answer in answers.items():
            error = answer.get("error") if isinstance(answer, dict) else None
            check_eq(error, "unsupported operation", f"{what}: {answer}")
        # Nothing reached the page, not even in part.
        check_eq(d.execute_script("return window.received"), [], "input the page received")
        check_eq(name.get_attribute("value"), "", "the input's value")
        check_eq(d.find_element(By.ID, "result").text, "", "the result")

        # What a client can do instead (the README says so): act through the page's own script.
        d.execute_script("arguments[0].value = 'Ada';"
                         "arguments[0].dispatchEvent(new Event('input', {bubbles: true}));"
                         "arguments[1].click();", name, greet)
        check_eq(d.find_element(By.ID, "result").text, "Hello, Ada!", "the result after scripts")
    finally:
        s.close()
