// Security setting "freeze prototype": the page's object prototype becomes immutable.
Object.freeze(Object.prototype);
