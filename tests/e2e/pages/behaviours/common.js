// Shared by the behaviour test pages: report what the page saw to the test server.
function report(data) {
  data.page = data.page || document.body.dataset.page;
  data.href = location.href;
  return fetch('/report', {method: 'POST', body: JSON.stringify(data), keepalive: true});
}
