// The page: PAC files chosen or dropped are read on this machine and shown, one after another in
// the order given, each in a canvas named after its file, with its size and a link that saves it
// as PNG. A picture's size is read from its header first, so that one this browser cannot show
// costs nothing more; decoding runs in a worker, so that a large picture does not hold the page
// up. A file that is not shown gets a line saying why, and the rest go on.
"use strict";

(() => {
  // Far more than a PAC file's headers, which are all readSize needs.
  const HEAD_BYTES = 4096;

  const { readSize } = createLumivarPac();
  const decoder = startDecoder();
  const input = document.getElementById("files");
  const dropZone = document.getElementById("drop-zone");
  const status = document.getElementById("status");
  const problems = document.getElementById("problems");
  const pictures = document.getElementById("pictures");
  let queue = Promise.resolve();

  input.addEventListener("change", () => {
    showFiles([...input.files]);
    input.value = "";  // the same files may be chosen again
  });
  dropZone.addEventListener("dragover", (event) => {
    event.preventDefault();
    dropZone.classList.add("dragging");
  });
  dropZone.addEventListener("dragleave", () => dropZone.classList.remove("dragging"));
  dropZone.addEventListener("drop", (event) => {
    event.preventDefault();
    dropZone.classList.remove("dragging");
    showFiles([...event.dataTransfer.files]);
  });

  // Files given while others are still being shown wait for them.
  function showFiles(files) {
    queue = queue.then(async () => {
      let shown = 0;
      for (const [index, file] of files.entries()) {
        status.textContent = `Opening ${file.name} (${index + 1} of ${files.length})…`;
        const problem = await showFile(file);
        if (problem) {
          addProblem(`${file.name}: ${problem}`);
        } else {
          ++shown;
        }
      }
      const notShown = files.length - shown;
      status.textContent = `${plural(shown, "picture")} shown` +
          (notShown > 0 ? `, ${plural(notShown, "file")} not shown.` : ".");
    });
  }

  // Shows one file; returns why it could not, or nothing.
  async function showFile(file) {
    let size;
    try {
      size = readSize(new Uint8Array(await file.slice(0, HEAD_BYTES).arrayBuffer()));
    } catch (error) {
      return error.message;
    }
    const canvas = canvasFor(size);
    if (!canvas) {
      return `${size.width} × ${size.height} pixels, more than this browser can show`;
    }
    const answer = await decoder.decode(file);
    if (answer.error) {
      return answer.error;
    }
    canvas.getContext("2d").putImageData(
        new ImageData(answer.pixels, size.width, size.height), 0, 0);
    addPicture(file.name, canvas, size);
    return null;
  }

  // A canvas of the picture's size, or null where this browser makes none so large: such a
  // canvas draws nothing, which a pixel drawn into its last corner shows.
  function canvasFor({ width, height }) {
    const canvas = document.createElement("canvas");
    try {
      canvas.width = width;
      canvas.height = height;
      const context = canvas.getContext("2d");
      context.fillRect(width - 1, height - 1, 1, 1);
      return context.getImageData(width - 1, height - 1, 1, 1).data[3] === 255 ? canvas : null;
    } catch {
      return null;
    }
  }

  function addPicture(name, canvas, { width, height }) {
    const figure = document.createElement("figure");
    canvas.setAttribute("role", "img");
    canvas.setAttribute("aria-label", name);
    const caption = document.createElement("figcaption");
    caption.textContent = `${name}, ${width} × ${height} pixels. `;
    figure.append(canvas, caption);
    pictures.append(figure);
    canvas.toBlob((png) => {
      const link = document.createElement("a");
      link.href = URL.createObjectURL(png);
      link.download = `${name.replace(/\.pac$/i, "")}.png`;
      link.textContent = "Save as PNG";
      link.setAttribute("aria-label", `Save ${name} as PNG`);
      caption.append(link);
    }, "image/png");
  }

  function addProblem(text) {
    const item = document.createElement("li");
    item.textContent = text;
    problems.append(item);
    problems.parentElement.hidden = false;
  }

  function plural(count, noun) {
    return `${count} ${noun}${count === 1 ? "" : "s"}`;
  }

  // lumivar-pac's decoder in a worker, made from the script this page loaded: a page opened from
  // a file may start no worker from a file of its own. Answers come back in the order asked.
  function startDecoder() {
    const waiting = [];
    let worker = start();

    function start() {
      const source = `${createLumivarPac}\n(${serveDecoding})(createLumivarPac());`;
      const blob = new Blob([source], { type: "text/javascript" });
      const started = new Worker(URL.createObjectURL(blob));
      started.onmessage = ({ data }) => waiting.shift()(data);
      // A worker that dies (out of memory, say) fails what it held, and another takes over.
      started.onerror = (event) => {
        event.preventDefault();
        worker.terminate();
        worker = start();
        for (const answer of waiting.splice(0)) answer({ error: "the decoder stopped" });
      };
      return started;
    }

    return {
      decode: (file) => new Promise((answer) => {
        waiting.push(answer);
        worker.postMessage(file);
      }),
    };
  }

  // In the worker: decodes each file sent, in turn, and answers with its pixels, moved rather
  // than copied, or why it was refused.
  function serveDecoding({ decode }) {
    let turn = Promise.resolve();
    self.onmessage = ({ data: file }) => {
      turn = turn.then(async () => {
        try {
          const { data } = decode(new Uint8Array(await file.arrayBuffer()));
          // A view of a WebAssembly memory cannot be moved: such pixels are copied out once.
          const own = data.byteOffset === 0 && data.byteLength === data.buffer.byteLength;
          const pixels = own ? data : data.slice();
          self.postMessage({ pixels }, [pixels.buffer]);
        } catch (error) {
          self.postMessage({ error: error.message });
        }
      });
    };
  }
})();
