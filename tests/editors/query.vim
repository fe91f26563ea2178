" Run by vim.sh in a headless Vim or Neovim: opens the sample with the editor's own file-type
" detection and the kelvac files first in 'runtimepath', and writes to g:result the file type,
" the comment settings, the syntax group at each position of g:positions, and the group of
" each word of g:keywords alone on a line.
let &runtimepath = g:kelvac_rtp . ',' . &runtimepath
filetype plugin on
syntax on

execute 'edit' fnameescape(g:sample)
let s:out = ['filetype ' . &filetype, 'commentstring ' . &commentstring]
for s:row in readfile(g:positions)
  if s:row =~# '^\s*\%(#\|$\)'
    continue
  endif
  let [s:line, s:col] = split(s:row)[0:1]
  call add(s:out, 'at ' . s:line . ' ' . s:col . ' ' . synIDattr(synID(s:line, s:col, 1), 'name'))
endfor

enew
set filetype=kelvac
let s:words = []
for s:row in readfile(g:keywords)
  if s:row !~# '^\s*\%(#\|$\)'
    let s:words += split(s:row)[1:]
  endif
endfor
call setline(1, s:words)
for s:i in range(len(s:words))
  call add(s:out, 'word ' . s:words[s:i] . ' ' . synIDattr(synID(s:i + 1, 1, 1), 'name'))
endfor

call writefile(s:out, g:result)
qall!
