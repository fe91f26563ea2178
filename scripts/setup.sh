#!/usr/bin/env bash
# Makes sure the packages the build needs are installed: installs the missing ones with
# apt-get where it can (as root, or through sudo without a password), and otherwise says
# what to install. With the argument "fuzz" (the test command) it also makes sure of what the
# tests run: the fuzzer (AFL++ and clang), clang-format, and the build tools and editors.
set -u

missing=()
need_command() { command -v "$1" >/dev/null 2>&1 || missing+=("$2"); }
need_file() { [ -e "$1" ] || missing+=("$2"); }

need_command cmake cmake
need_command g++ g++
need_command make make
need_command cpp cpp
need_command bison bison
need_command flex flex
need_command setpriv util-linux
need_file /usr/include/gtest/gtest.h libgtest-dev
need_file /usr/include/gmock/gmock.h libgmock-dev
# JSON (diagnostics, kvoinfo --json, the language server) with nlohmann-json; PNG previews with libpng.
need_file /usr/include/nlohmann/json.hpp nlohmann-json3-dev
need_file /usr/include/png.h libpng-dev
# The studio's HTTP server: cpp-httplib, found through pkg-config.
need_command pkg-config pkg-config
need_file /usr/include/httplib.h libcpp-httplib-dev
# The preview compresses its PNG rows itself, in parallel, with zlib.
need_file /usr/include/zlib.h zlib1g-dev
if [ "${1:-}" = fuzz ]; then
    need_command clang-format clang-format
    need_command clang++ clang
    need_command afl-fuzz afl++
    # The mutation fuzzer of the object-file tools (scripts/fuzz_tools.py).
    need_command python3 python3
    # The tests of the build integration, the editor files and the language server run the
    # real programs: ninja and make, Vim, Neovim, and Node.js for the TextMate library.
    need_command ninja ninja-build
    need_command vim vim
    need_command nvim neovim
    command -v node >/dev/null 2>&1 || missing+=(nodejs npm)
    # The studio's page is tested in the real browser, headless.
    command -v chromium >/dev/null 2>&1 || missing+=(chromium)
fi

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "kelvac needs these Debian packages: ${missing[*]}"
if command -v apt-get >/dev/null 2>&1; then
    if [ "$(id -u)" -eq 0 ]; then
        apt_get=(apt-get)
    elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
        apt_get=(sudo -n apt-get)
    else
        apt_get=()
    fi
    if [ ${#apt_get[@]} -gt 0 ]; then
        echo "Installing them with apt-get..."
        export DEBIAN_FRONTEND=noninteractive
        if "${apt_get[@]}" install -y --no-install-recommends "${missing[@]}" ||
            { "${apt_get[@]}" update && "${apt_get[@]}" install -y --no-install-recommends "${missing[@]}"; }; then
            exit 0
        fi
        echo "apt-get could not install them." >&2
    fi
fi
echo "Please install them, for example with:" >&2
echo "    sudo apt-get install ${missing[*]}" >&2
exit 1
