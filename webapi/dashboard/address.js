// The address of a page: "#/files?dir=/srv/films&offset=500" names the route and its
// parameters, so that the back button, a bookmark and a reload keep the page.

export function routeHash(route, parameters = {}) {
  const search = new URLSearchParams();
  for (const [name, value] of Object.entries(parameters)) {
    if (value !== undefined && value !== null && value !== '')
      search.set(name, String(value));
  }
  const text = search.toString();
  return `#/${route}${text ? `?${text}` : ''}`;
}

// {route, parameters (URLSearchParams)} of a fragment; the route is '' when it names none.
export function parseHash(hash) {
  const text = hash.replace(/^#\/?/, '');
  const question = text.indexOf('?');
  return {
    route: question < 0 ? text : text.slice(0, question),
    parameters: new URLSearchParams(question < 0 ? '' : text.slice(question + 1)),
  };
}
