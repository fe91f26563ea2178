" Shaders of the kelvac shading language are *.sl files. Vim's own rule gives *.sl another
" file type with :setf, which only sets a file type when none is set yet; :set filetype= here
" runs after it and wins. Neovim reads this file the same way.
autocmd BufNewFile,BufRead *.sl set filetype=kelvac
