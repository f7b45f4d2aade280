# Front-end build and embedding: filled in with the shell.
