-- Neovim as the language server's client: opens a broken shader, attaches kelvac-lsp with the
-- built-in client, and writes what it received to $LSP_TEST_OUT: the file type, the diagnostics
-- (lines and byte columns from 1, as Neovim places them in the buffer), a hover, the symbols,
-- and the diagnostics after the buffer is fixed.
local out = {}
local function say(line) table.insert(out, line) end
local function finish()
  local f = io.open(os.getenv('LSP_TEST_OUT'), 'w')
  f:write(table.concat(out, '\n') .. '\n')
  f:close()
  vim.cmd('qall!')
end

local ftdetect = os.getenv('LSP_TEST_FTDETECT') or ''
if ftdetect ~= '' then
  vim.opt.runtimepath:prepend(ftdetect)
end
vim.cmd('filetype on')
vim.cmd('edit ' .. vim.fn.fnameescape(os.getenv('LSP_TEST_SHADER')))
local buf = vim.api.nvim_get_current_buf()
if ftdetect == '' then
  -- Without the editor files of this checkout, the test names the file type itself.
  vim.bo[buf].filetype = 'kelvac'
end
say('filetype ' .. vim.bo[buf].filetype)

local id = vim.lsp.start_client({
  name = 'kelvac-lsp',
  cmd = { os.getenv('LSP_TEST_SERVER'), '--kelvac', os.getenv('LSP_TEST_KELVAC') },
  root_dir = vim.fn.fnamemodify(os.getenv('LSP_TEST_SHADER'), ':h'),
  flags = { debounce_text_changes = 0 },
})
if not id or not vim.lsp.buf_attach_client(buf, id) then
  say('the client did not start')
  finish()
end

if not vim.wait(20000, function() return #vim.diagnostic.get(buf) > 0 end, 20) then
  say('no diagnostics')
  finish()
end
for _, d in ipairs(vim.diagnostic.get(buf)) do
  say(string.format('%d:%d-%d:%d %s %s', d.lnum + 1, d.col + 1, d.end_lnum + 1, d.end_col + 1,
    vim.diagnostic.severity[d.severity], d.message))
end

local function ask(method, params)
  params.textDocument = vim.lsp.util.make_text_document_params(buf)
  local answers = vim.lsp.buf_request_sync(buf, method, params, 10000) or {}
  for _, answer in pairs(answers) do
    if answer.result then return answer.result end
  end
end

-- The broken text keeps no outline yet; fix it first, then ask about its names.
vim.api.nvim_buf_set_lines(buf, 2, 3, false, { '    Oi = Os;' })
if not vim.wait(20000, function() return #vim.diagnostic.get(buf) == 0 end, 20) then
  say('the fix left diagnostics')
  finish()
end
say('fixed: no diagnostics')

local hover = ask('textDocument/hover', { position = { line = 4, character = 15 } })
say('hover ' .. (hover and hover.contents.value or 'none'):gsub('\n', ' | '))
local names = {}
for _, s in ipairs(ask('textDocument/documentSymbol', {}) or {}) do
  table.insert(names, s.name)
  for _, c in ipairs(s.children or {}) do table.insert(names, '  ' .. c.name) end
end
say('symbols ' .. table.concat(names, ','))

vim.lsp.stop_client(id)
vim.wait(5000, function() return vim.lsp.get_client_by_id(id) == nil end, 20)
finish()
