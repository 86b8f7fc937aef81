// Makes a fixture home for the self-test's two live modes, which read the
// real scan: conversations of every agent under /var/tmp (sessions in
// temporary folders are left out by design), and prints its root folder.
//     node live-home.mjs    → /var/tmp/vorna-reader-XXXXXX

import { makeReaderHome } from '../ui/support/reader_home.mjs';

const home = makeReaderHome({ turns: 12, minutesAgo: 30 });
process.stdout.write(`${home.root}\n`);
