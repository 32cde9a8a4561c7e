// The interface's entry: bundled with every module it imports into the one
// app.js the program embeds.
const root = document.getElementById('app');
if (root) root.dataset.ready = 'true';
