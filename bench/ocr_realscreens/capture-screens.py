#!/usr/bin/env python3
"""Captures real programs' windows under Xvfb as the text-recognition benchmark's screens.

Each screen is kept as <name>.png beside <name>.txt, the text a person reads there, line by line in
reading order. Terminals: xterm in DejaVu Sans Mono 10-12 pt, Liberation Mono 11, Noto Sans Mono 10
and its default bitmap font, light and dark, running `ls -la`, `git log --oneline`, `grep -n --color`
and gcc on content made here (a folder with a small git repository, a text file, a C file with
errors). A terminal's reference is the same command's output captured plainly (no colour) beside
the prompt as it is printed. Tk: a ttk.Treeview and a grid at 9-11 pt, an English and a Chinese form,
whose texts are defined here. Desktops: whole screens (1920x1080 at 96 dpi, 3840x2160 at 192) of
four of these terminals and three of these Tk windows overlapping a little, kept as <name>.png alone.

    bench/ocr_realscreens/capture-screens.py [--display :91] [--only NAME]... [OUTPUT_FOLDER]

The output folder defaults to bench/ocr_realscreens/screens. Needs Xvfb, openbox, xterm, xdotool,
ImageMagick's import, xrdb, xsetroot, git, gcc, python3-tk and the fonts (scripts/install-deps installs
them).
"""

import argparse
import calendar
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
COLUMNS, ROWS = 80, 24
USER_HOST, FOLDER = "kel@workstation", "~/kelvaro-demo"
PROMPT_PLAIN = f"{USER_HOST}:{FOLDER}$ "
# Debian's bash prompt with colours: user@host in bold green, the folder in bold blue.
PROMPT_COLOURED = f"\033[01;32m{USER_HOST}\033[00m:\033[01;34m{FOLDER}\033[00m$ "
THEMES = {"light": ("black", "white"), "dark": ("gray90", "black")}
# (name, family, points); no family: xterm's default bitmap font ("fixed", 6x13).
TERMINAL_FONTS = [
    ("dejavu10", "DejaVu Sans Mono", 10),
    ("dejavu11", "DejaVu Sans Mono", 11),
    ("dejavu12", "DejaVu Sans Mono", 12),
    ("liberation11", "Liberation Mono", 11),
    ("notomono10", "Noto Sans Mono", 10),
    ("fixed", None, None),
]

# What a person types, what runs in the terminal (colours as a terminal gets them) and the same
# command with plain output, for the reference.
COMMANDS = {
    "ls": ("ls -la", ["ls", "-la", "--color=auto"], ["ls", "-la", "--color=never"]),
    "ls-plain": ("ls -la", ["ls", "-la"], ["ls", "-la"]),
    "git": (
        "git log --oneline",
        ["git", "--no-pager", "log", "--oneline"],
        ["git", "--no-pager", "log", "--oneline", "--decorate=short", "--no-color"],
    ),
    "grep": (
        "grep -n --color cache notes.txt",
        ["grep", "-n", "--color=auto", "cache", "notes.txt"],
        ["grep", "-n", "--color=never", "cache", "notes.txt"],
    ),
    "gcc": (
        "gcc -Wall -c broken.c",
        ["gcc", "-Wall", "-c", "broken.c"],
        ["gcc", "-Wall", "-fdiagnostics-color=never", "-c", "broken.c"],
    ),
}
SESSIONS = {"files": ["ls", "git"], "build": ["grep", "gcc"], "ls": ["ls-plain"]}

# ---------------------------------------------------------------------------------------------
# The content the commands show


def stamp(path, when):
    """Sets a file's times (without following a link) to `when`, "YYYY-MM-DD HH:MM" in UTC."""
    seconds = calendar.timegm(time.strptime(when, "%Y-%m-%d %H:%M"))
    os.utime(path, (seconds, seconds), follow_symlinks=False)


def make_content(root, env):
    """A project folder with a git repository, a text file to grep and a C file with errors."""
    home = os.path.join(root, "home")
    demo = os.path.join(home, "kelvaro-demo")
    os.makedirs(os.path.join(demo, "src"))
    files = {
        "README.md": "# kelvaro-demo\n\nA small cache for thumbnails, with a ring buffer of recent keys.\n",
        "Makefile": "CFLAGS = -Wall -O2\n\ncache: src/cache.o src/main.o\n\t$(CC) -o $@ $^\n",
        "notes.txt": "\n".join(
            [
                "Plans for the thumbnail store",
                "",
                "The cache keeps at most 512 entries in memory.",
                "Entries older than a day leave the cache at startup.",
                "Sizes are counted in kilobytes, rounded up.",
                "TODO: write cache_size to the settings file",
                "A miss reads the picture again and scales it.",
                "Precached thumbnails load in the background.",
                "Keys are the file's path and its modification time.",
                "The ring buffer of recent keys holds 64 keys.",
                "Call cache_flush() before the program quits.",
                "Nothing here is thread safe yet.",
                "",
            ]
        ),
        "broken.c": "\n".join(
            [
                "#include <stdio.h>",
                "",
                "int scale(int size, int factor)",
                "{",
                "    int unused = 0;",
                "    return size * factr;",
                "}",
                "",
                "int main(void)",
                "{",
                '    printf("%d\\n", scale(3, 4));',
                "    return 0;",
                "}",
                "",
            ]
        ),
        "build.sh": "#!/bin/sh\nset -e\nmake -j4 cache\n",
        "config.json": '{\n  "cache_size": 512,\n  "max_age_hours": 24,\n  "thumbnail_px": 256\n}\n',
        "src/cache.c": "#include <stddef.h>\n\nsize_t cache_size;\n",
        "src/main.c": "int main(void) { return 0; }\n",
        "logo.png": "\x89PNG\r\n\x1a\n" + "kelvaro" * 300,
    }
    for name, text in files.items():
        with open(os.path.join(demo, name), "w", encoding="latin-1" if name.endswith(".png") else "utf-8") as f:
            f.write(text)
    os.chmod(os.path.join(demo, "build.sh"), 0o755)
    os.symlink("build.sh", os.path.join(demo, "run"))

    def git(*args, date=None):
        extra = {"GIT_AUTHOR_DATE": date, "GIT_COMMITTER_DATE": date} if date else {}
        subprocess.run(["git", *args], cwd=demo, env={**env, **extra}, check=True, stdout=subprocess.DEVNULL)

    git("init", "-q", "-b", "main")
    history = [
        ("2026-10-02 09:14", ["README.md"], "Initial import", None),
        ("2026-10-05 16:40", ["src/cache.c", "src/main.c"], "Add a cache of thumbnails keyed by path", None),
        ("2026-10-12 11:03", ["Makefile"], "Build with make and -Wall", "v0.1"),
        ("2026-10-20 14:27", ["notes.txt"], "Write down the plans for eviction", None),
        ("2026-11-01 10:55", ["config.json"], "Read the cache size from config.json", None),
        ("2026-11-09 18:12", ["build.sh", "run"], "Fix off-by-one in the ring buffer", "v0.2"),
        ("2026-12-01 13:47", ["broken.c", "logo.png"], "Scale thumbnails with a factor", None),
    ]
    for when, paths, message, tag in history:
        git("add", *paths)
        git("commit", "-q", "-m", message, date=when + " +0000")
        if tag:
            git("tag", tag)
    # Fixed times, so that each regeneration lists the same dates.
    times = {
        "README.md": "2026-10-02 09:14",
        "Makefile": "2026-10-12 11:03",
        "notes.txt": "2026-10-20 14:27",
        "config.json": "2026-11-01 10:55",
        "build.sh": "2026-11-09 18:12",
        "run": "2026-11-09 18:12",
        "src/cache.c": "2026-10-05 16:40",
        "src/main.c": "2026-10-05 16:40",
        "src": "2026-10-05 16:40",
        "broken.c": "2026-12-01 13:47",
        "logo.png": "2026-12-01 13:45",
        ".git": "2026-12-01 13:47",
        ".": "2026-12-01 13:47",
        "..": "2026-09-30 17:02",
    }
    for name, when in times.items():
        stamp(os.path.join(demo, name), when)
    return home, demo


# ---------------------------------------------------------------------------------------------
# The X server and the windows


def run_quiet(argv, **kwargs):
    return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, **kwargs)


def wait_for(check, what, timeout=20.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        result = check()
        if result:
            return result
        time.sleep(0.05)
    raise RuntimeError(f"timed out waiting for {what}")


class Display:
    """Xvfb with openbox on one display number, ended with the object. `xft_dpi` is written to the
    server's resources (Xft.dpi), as a desktop's settings do, for the fonts of programs started later."""

    def __init__(self, number, size="1600x1200", dpi=96, xft_dpi=None):
        self.name = number
        self.env = {**os.environ, "DISPLAY": number}
        self.processes = []
        self.processes.append(
            subprocess.Popen(
                ["Xvfb", number, "-screen", "0", size + "x24", "-dpi", str(dpi), "-nolisten", "tcp"],
                stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL,
            )
        )
        server = self.processes[0]

        def serving():
            # An Xvfb that ended at once found the display number taken: never draw on another's server.
            if server.poll() is not None:
                raise RuntimeError(f"Xvfb could not start on {number} (is the display in use?)")
            try:
                with open(f"/tmp/.X{number.lstrip(':')}-lock", encoding="ascii") as lock:
                    ours = int(lock.read().strip() or 0) == server.pid
            except (OSError, ValueError):
                ours = False
            return ours and run_quiet(["xdpyinfo"], env=self.env).returncode == 0

        wait_for(serving, "Xvfb on " + number)
        self.processes.append(
            subprocess.Popen(["openbox"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        )
        wait_for(
            lambda: b"window id" in run_quiet(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env).stdout,
            "openbox",
        )
        if xft_dpi:
            self.resources(f"Xft.dpi: {xft_dpi}\n")

    def resources(self, text):
        """Merges `text` into the server's resources, read by programs started later."""
        subprocess.run(["xrdb", "-merge"], input=text.encode(), env=self.env, check=True)

    def env_overrides(self):
        return {"DISPLAY": self.name}

    def close(self):
        for process in reversed(self.processes):
            stop(process)

    def window(self, title):
        """The id of the shown window titled `title`, once it is mapped."""
        found = run_quiet(
            ["xdotool", "search", "--sync", "--onlyvisible", "--name", "^" + re.escape(title) + "$"],
            env=self.env,
            timeout=20,
        )
        ids = found.stdout.split()
        if not ids:
            raise RuntimeError(f"no window titled {title}")
        return ids[0].decode()

    def capture(self, window, png):
        """Grabs the window until two grabs 0.15 s apart are the same picture, and keeps that one."""
        previous = None
        deadline = time.monotonic() + 10
        while True:
            picture = run_quiet(["import", "-silent", "-window", window, "ppm:-"], env=self.env).stdout
            if picture and picture == previous:
                break
            if time.monotonic() > deadline:
                raise RuntimeError(f"window {window} kept changing")
            previous = picture
            time.sleep(0.15)
        subprocess.run(
            # Paeth filtering: text on flat ground comes out a tenth smaller than with the default
            ["convert", "ppm:-", "-strip", "-define", "png:exclude-chunks=date,time", "-define"]
            + ["png:compression-level=9", "-define", "png:compression-filter=4", "png:" + png],
            input=picture,
            check=True,
        )


def stop(process):
    process.terminate()
    try:
        process.wait(5)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def work_file(work, title, ending):
    """A file of the work folder named after a window's title."""
    return os.path.join(work, re.sub(r"[^0-9A-Za-z]+", "-", title) + ending)


def wait_for_file(path, process):
    def ready():
        if process.poll() is not None:
            raise RuntimeError(f"{process.args[0]} ended before its window was ready")
        return os.path.exists(path)

    wait_for(ready, path)


# ---------------------------------------------------------------------------------------------
# Terminals


def wrapped(line):
    """The rows a terminal of COLUMNS columns shows `line` on (every character here is one cell)."""
    line = line.expandtabs(8)
    rows = [line[i : i + COLUMNS] for i in range(0, max(len(line), 1), COLUMNS)]
    return [row.rstrip() for row in rows]


def plain_output(argv, demo, env):
    result = subprocess.run(
        argv, cwd=demo, env={**env, "COLUMNS": str(COLUMNS)}, stdout=subprocess.PIPE, stderr=subprocess.STDOUT
    )
    return result.stdout.decode()


def terminal_reference(session, demo, env):
    lines = []
    for key in SESSIONS[session]:
        typed, _, plain = COMMANDS[key]
        lines += wrapped(PROMPT_PLAIN + typed)
        for line in plain_output(plain, demo, env).splitlines():
            lines += wrapped(line)
    lines += wrapped(PROMPT_PLAIN)
    if len(lines) > ROWS:
        raise RuntimeError(f"session {session} has {len(lines)} rows, more than the terminal's {ROWS}")
    return "\n".join(lines).rstrip() + "\n"


def run_session(session_path):
    """Inside the terminal: prints each prompt and command, runs it, and tells that it is done."""
    with open(session_path, encoding="utf-8") as f:
        session = json.load(f)
    for typed, argv in session["commands"]:
        sys.stdout.write(PROMPT_COLOURED + typed + "\n")
        sys.stdout.flush()
        subprocess.run(argv, cwd=session["folder"])
    sys.stdout.write(PROMPT_COLOURED)
    sys.stdout.flush()
    open(session["ready"], "w").close()
    while True:
        signal.pause()


def start_terminal(display, title, font, theme, session, geometry, demo, env, work):
    """An xterm of `geometry` ("COLUMNSxROWS+X+Y") running `session`, and the file it makes once the
    session's output is on the screen."""
    family, points = font
    ready = work_file(work, title, ".ready")
    session_file = work_file(work, title, ".json")
    with open(session_file, "w", encoding="utf-8") as f:
        commands = [(COMMANDS[key][0], COMMANDS[key][1]) for key in SESSIONS[session]]
        json.dump({"commands": commands, "folder": demo, "ready": ready}, f)
    foreground, background = THEMES[theme]
    argv = ["xterm", "-T", title, "-geometry", geometry, "+sb", "-u8", "-fg", foreground]
    argv += ["-bg", background, "-cr", foreground]
    if family:
        argv += ["-fa", family, "-fs", str(points)]
    argv += ["-e", sys.executable, os.path.abspath(__file__), "--session", session_file]
    return subprocess.Popen(argv, env={**env, **display.env_overrides()}, cwd=demo), ready


def capture_terminal(display, name, font, theme, session, demo, env, work, output):
    reference = terminal_reference(session, demo, env)
    geometry = f"{COLUMNS}x{ROWS}+20+20"
    xterm, ready = start_terminal(display, name, font, theme, session, geometry, demo, env, work)
    try:
        wait_for_file(ready, xterm)
        display.capture(display.window(name), os.path.join(output, name + ".png"))
    finally:
        stop(xterm)
    if terminal_reference(session, demo, env) != reference:
        raise RuntimeError(f"{name}: the commands' output changed while the screen was captured")
    return reference


# ---------------------------------------------------------------------------------------------
# Tk windows

TREE_COLUMNS = ("Name", "Size", "Modified", "Owner")
TREE_ROWS = [
    ("quarterly-report.pdf", "1.2 MB", "2026-11-03 14:25", "kel"),
    ("holiday photos", "38 items", "2026-08-19 09:02", "kel"),
    ("invoice_0417.xlsx", "48 KB", "2026-10-28 17:40", "finance"),
    ("kelvaro-1.4.2.tar.gz", "6.7 MB", "2026-12-01 11:15", "root"),
    ("notes.txt", "912 bytes", "2026-12-02 08:03", "kel"),
    ("Screenshot 2026-11-30.png", "734 KB", "2026-11-30 21:48", "kel"),
    ("budget_v3.ods", "22 KB", "2026-09-14 10:31", "finance"),
    ("build.log", "3.1 MB", "2026-12-02 07:59", "ci"),
    ("README.md", "4 KB", "2026-06-07 16:20", "kel"),
    ("backup-2026-11.zip", "1.9 GB", "2026-11-30 23:59", "root"),
]
GRID_ROWS = [
    ("Region", "Q1", "Q2", "Q3", "Q4", "Total"),
    ("North", "1,204", "1,318", "1,297", "1,452", "5,271"),
    ("South", "986", "1,045", "1,112", "1,087", "4,230"),
    ("East", "2,310", "2,275", "2,402", "2,519", "9,506"),
    ("West", "1,758", "1,690", "1,733", "1,811", "6,992"),
    ("Central", "642", "701", "688", "735", "2,766"),
    ("Online", "3,905", "4,120", "4,388", "4,876", "17,289"),
    ("Total", "10,805", "11,149", "11,620", "12,480", "46,054"),
]
FORMS = {
    "en": {
        "title": "Account settings",
        "fields": [("Full name", "Ada Lovelace"), ("Email", "ada@example.org"), ("Language", "English")],
        "check": "Send me a weekly report",
        "plan": ("Plan", ["Free", "Team", "Business"]),
        "buttons": ["Cancel", "Save"],
    },
    "zh": {
        "title": "账户设置",
        "fields": [("姓名", "王小明"), ("电子邮件", "wang@example.cn"), ("语言", "简体中文")],
        "check": "每周给我发送报告",
        "plan": ("套餐", ["免费版", "团队版", "企业版"]),
        "buttons": ["取消", "保存"],
    },
}


def tk_reference(kind, language):
    if kind == "tree":
        rows = [TREE_COLUMNS] + TREE_ROWS
    elif kind == "grid":
        rows = GRID_ROWS
    else:
        form = FORMS[language]
        rows = [[form["title"]]] + [list(field) for field in form["fields"]] + [[form["check"]]]
        rows += [[form["plan"][0]] + form["plan"][1], form["buttons"]]
    return "\n".join(" ".join(row) for row in rows) + "\n"


def run_tk(kind, points, language, title, ready, scaling, position):
    """Inside the Tk process: shows one window and tells when it has been drawn."""
    import tkinter as tk
    import tkinter.font as tkfont
    from tkinter import ttk

    root = tk.Tk()
    root.title(title)
    if scaling:
        root.tk.call("tk", "scaling", scaling)
    if position:
        root.geometry(position)
    for font in ("TkDefaultFont", "TkTextFont", "TkHeadingFont", "TkMenuFont", "TkCaptionFont"):
        tkfont.nametofont(font).configure(size=points)
    style = ttk.Style(root)
    if kind == "tree":
        linespace = tkfont.nametofont("TkDefaultFont").metrics("linespace")
        style.configure("Treeview", rowheight=linespace + 6)
        tree = ttk.Treeview(root, columns=TREE_COLUMNS, show="headings", height=len(TREE_ROWS))
        measure = tkfont.nametofont("TkDefaultFont").measure
        for column in TREE_COLUMNS:
            values = [row[TREE_COLUMNS.index(column)] for row in TREE_ROWS] + [column]
            tree.heading(column, text=column, anchor="w")
            tree.column(column, width=max(measure(v) for v in values) + 24, anchor="w", stretch=False)
        for row in TREE_ROWS:
            tree.insert("", "end", values=row)
        tree.pack(fill="both", expand=True)
    elif kind == "grid":
        frame = tk.Frame(root, background="#b0b0b0")
        for r, row in enumerate(GRID_ROWS):
            for c, text in enumerate(row):
                heading = r == 0 or c == 0
                cell = tk.Label(
                    frame,
                    text=text,
                    anchor="w" if c == 0 else "e",
                    background="#e8e8e8" if heading else "white",
                    padx=6,
                    pady=2,
                    width=9,
                )
                cell.grid(row=r, column=c, sticky="nsew", padx=(0, 1), pady=(0, 1))
        frame.pack(padx=10, pady=10)
    else:
        form = FORMS[language]
        body = ttk.Frame(root, padding=14)
        body.pack(fill="both", expand=True)
        ttk.Label(body, text=form["title"], font=(None, points + 3, "bold")).grid(
            row=0, column=0, columnspan=4, sticky="w", pady=(0, 10)
        )
        for i, (label, value) in enumerate(form["fields"], start=1):
            ttk.Label(body, text=label).grid(row=i, column=0, sticky="w", padx=(0, 12), pady=3)
            if i == len(form["fields"]):
                box = ttk.Combobox(body, values=[value], width=24)
                box.set(value)
            else:
                box = ttk.Entry(body, width=26)
                box.insert(0, value)
            box.grid(row=i, column=1, columnspan=3, sticky="w", pady=3)
        row = len(form["fields"]) + 1
        checked = tk.BooleanVar(value=True)
        ttk.Checkbutton(body, text=form["check"], variable=checked).grid(
            row=row, column=1, columnspan=3, sticky="w", pady=(8, 3)
        )
        plan, choices = form["plan"]
        ttk.Label(body, text=plan).grid(row=row + 1, column=0, sticky="w", pady=3)
        chosen = tk.StringVar(value=choices[1])
        for c, choice in enumerate(choices, start=1):
            ttk.Radiobutton(body, text=choice, value=choice, variable=chosen).grid(
                row=row + 1, column=c, sticky="w", padx=(0, 10), pady=3
            )
        buttons = ttk.Frame(body)
        buttons.grid(row=row + 2, column=0, columnspan=4, sticky="e", pady=(14, 0))
        for text in form["buttons"]:
            ttk.Button(buttons, text=text).pack(side="left", padx=(8, 0))
        root.focus_force()

    def drawn():
        root.update_idletasks()
        open(ready, "w").close()

    root.after(300, drawn)
    root.mainloop()


def start_tk(display, title, kind, points, language, env, work, scaling=0.0, position=""):
    """A Tk window (`scaling` pixels a point, 0 for Tk's own; `position` "+X+Y" or empty for the
    window manager's choice), and the file it makes once drawn."""
    ready = work_file(work, title, ".ready")
    argv = [sys.executable, os.path.abspath(__file__), "--tk", kind, str(points), language, title, ready]
    argv += [str(scaling), position]
    return subprocess.Popen(argv, env={**env, **display.env_overrides()}), ready


def capture_tk(display, name, kind, points, language, env, work, output):
    window, ready = start_tk(display, name, kind, points, language, env, work)
    try:
        wait_for_file(ready, window)
        display.capture(display.window(name), os.path.join(output, name + ".png"))
    finally:
        stop(window)
    return tk_reference(kind, language)


# ---------------------------------------------------------------------------------------------
# Whole desktops

# The windows of a 1920x1080 desktop, back to front: (kind, title, what, where). A terminal's `what`
# is (font, theme, session, "COLUMNSxROWS"), a Tk window's (kind, points); `where` is its top-left
# corner. They overlap a little, as a user's do.
DESKTOP_WINDOWS = [
    ("terminal", f"{USER_HOST}: {FOLDER}", (("DejaVu Sans Mono", 11), "dark", "files", "80x24"), (12, 34)),
    ("terminal", f"{USER_HOST}: make", (("Liberation Mono", 11), "light", "build", "100x30"), (700, 60)),
    ("terminal", "xterm", ((None, None), "light", "ls", "80x24"), (1420, 24)),
    ("terminal", f"{USER_HOST}: gcc", (("Noto Sans Mono", 10), "dark", "build", "80x24"), (40, 520)),
    ("tk", "Files", ("tree", 10), (820, 680)),
    ("tk", "Sales by region", ("grid", 10), (1360, 690)),
    ("tk", "Account settings", ("form", 10), (1560, 400)),
]
# name: (screen size, dots per inch, how many times the 1920x1080 layout's places)
DESKTOPS = {"desktop-1080": ("1920x1080", 96, 1), "desktop-4k": ("3840x2160", 192, 2)}
DESKTOP_BACKGROUND = "#3b4a5a"


def capture_desktop(number, name, demo, env, work, output):
    """A whole screen of the desktop's windows, grabbed once every window has drawn."""
    size, dpi, scale = DESKTOPS[name]
    display = Display(number, size, dpi, xft_dpi=dpi)
    started = []
    try:
        subprocess.run(["xsetroot", "-solid", DESKTOP_BACKGROUND], env=display.env, check=True)
        for kind, title, what, (x, y) in DESKTOP_WINDOWS:
            position = f"+{x * scale}+{y * scale}"
            if kind == "terminal":
                font, theme, session, cells = what
                if not font[0]:
                    # The bitmap font keeps its pixels: more cells fill the same share of the screen.
                    cells = "x".join(str(int(n) * scale) for n in cells.split("x"))
                process, ready = start_terminal(display, title, font, theme, session, cells + position, demo, env, work)
            else:
                process, ready = start_tk(display, title, what[0], what[1], "en", env, work, dpi / 72, position)
            started.append(process)
            # One window at a time, so that they stack in the table's order.
            wait_for_file(ready, process)
            display.window(title)
        display.capture("root", os.path.join(output, name + ".png"))
    finally:
        for process in reversed(started):
            stop(process)
        display.close()


# ---------------------------------------------------------------------------------------------


def screens():
    """(name, capture arguments) of every screen, terminals first."""
    out = []
    for session in ("files", "build"):
        for font_name, family, points in TERMINAL_FONTS:
            for theme in ("light", "dark"):
                out.append((f"xterm-{session}-{font_name}-{theme}", ("terminal", (family, points), theme, session)))
    out.append(("xterm-ls-dejavu11-dark", ("terminal", ("DejaVu Sans Mono", 11), "dark", "ls")))
    # Subpixel smoothing (Xft.rgba: rgb, as KDE sets by default): each channel's own coverage.
    out.append(("xterm-files-dejavu11-lcd-light", ("terminal", ("DejaVu Sans Mono", 11), "light", "files", "rgb")))
    out.append(("xterm-build-liberation11-lcd-dark", ("terminal", ("Liberation Mono", 11), "dark", "build", "rgb")))
    for points in (9, 10, 11):
        out.append((f"tk-tree-{points:02d}pt", ("tk", "tree", points, "en")))
    for points in (9, 10, 11):
        out.append((f"tk-grid-{points:02d}pt", ("tk", "grid", points, "en")))
    out.append(("tk-form-en", ("tk", "form", 10, "en")))
    out.append(("tk-form-zh", ("tk", "form", 10, "zh")))
    out += [(name, ("desktop",)) for name in DESKTOPS]
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("output", nargs="?", default=os.path.join(HERE, "screens"))
    parser.add_argument("--display", default=":91")
    parser.add_argument("--only", action="append", metavar="NAME", help="capture only this screen (repeatable)")
    args = parser.parse_args()
    tools = ["Xvfb", "openbox", "xterm", "xdotool", "import", "convert", "git", "gcc", "xprop", "xdpyinfo"]
    for tool in tools + ["xrdb", "xsetroot"]:
        if not shutil.which(tool):
            sys.exit(f"capture-screens: {tool} is missing (scripts/install-deps installs it)")
    os.makedirs(args.output, exist_ok=True)
    work = tempfile.mkdtemp(prefix="kelvaro-screens-")
    display = None
    try:
        base = {
            "PATH": "/usr/local/bin:/usr/bin:/bin",
            "LANG": "C.UTF-8",
            "LC_ALL": "C.UTF-8",
            "TZ": "UTC",
            "GIT_CONFIG_NOSYSTEM": "1",
            "GIT_AUTHOR_NAME": "Kel Demo",
            "GIT_AUTHOR_EMAIL": "kel@example.org",
            "GIT_COMMITTER_NAME": "Kel Demo",
            "GIT_COMMITTER_EMAIL": "kel@example.org",
            # gcc writes links to its warnings' documentation in terminals it trusts
            "GCC_URLS": "no",
        }
        home, demo = make_content(work, {**base, "HOME": os.path.join(work, "home")})
        env = {**base, "HOME": home}
        for name, screen in screens():
            if args.only and name not in args.only:
                continue
            if screen[0] == "desktop":
                # A server of the desktop's own size on the same display number; no reference text.
                if display:
                    display.close()
                    display = None
                capture_desktop(args.display, name, demo, env, work, args.output)
                print(f"{name}: {os.path.getsize(os.path.join(args.output, name + '.png')) // 1024} KB")
                continue
            display = display or Display(args.display)
            if screen[0] == "terminal":
                rgba = screen[4] if len(screen) > 4 else None
                if rgba:
                    display.resources(f"Xft.rgba: {rgba}\nXft.lcdfilter: lcddefault\n")
                try:
                    reference = capture_terminal(
                        display, name, screen[1], screen[2], screen[3], demo, env, work, args.output
                    )
                finally:
                    if rgba:
                        display.resources("Xft.rgba: none\n")
            else:
                reference = capture_tk(display, name, screen[1], screen[2], screen[3], env, work, args.output)
            with open(os.path.join(args.output, name + ".txt"), "w", encoding="utf-8") as f:
                f.write(reference)
            size = os.path.getsize(os.path.join(args.output, name + ".png"))
            print(f"{name}: {size // 1024} KB, {reference.count(chr(10))} lines")
    finally:
        if display:
            display.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    if len(sys.argv) > 2 and sys.argv[1] == "--session":
        run_session(sys.argv[2])
    elif len(sys.argv) > 8 and sys.argv[1] == "--tk":
        run_tk(sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5], sys.argv[6], float(sys.argv[7]), sys.argv[8])
    else:
        main()
