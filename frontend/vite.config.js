import { defineConfig } from 'vite';
import tailwindcss from '@tailwindcss/vite';

// The stylesheet is same-origin, so it is requested as a plain stylesheet:
// Vite marks every injected link crossorigin, which this page does not need.
const plainStylesheetLink = {
  name: 'plain-stylesheet-link',
  transformIndexHtml: {
    order: 'post',
    handler: (html) => html.replace(/<link rel="stylesheet" crossorigin /g, '<link rel="stylesheet" '),
  },
};

// The document names exactly two assets, index-<8 hex>.js and index-<8 hex>.css,
// which the C++ build embeds as they are.
export default defineConfig({
  plugins: [tailwindcss(), plainStylesheetLink],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    sourcemap: false,
    rollupOptions: {
      output: {
        hashCharacters: 'hex',
        entryFileNames: 'assets/[name]-[hash:8].js',
        chunkFileNames: 'assets/[name]-[hash:8].js',
        assetFileNames: 'assets/[name]-[hash:8][extname]',
      },
    },
  },
});
