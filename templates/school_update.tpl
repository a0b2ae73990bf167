{{define "title"}}{{T "Edit school"}}{{end}}
{{define "current-school"}} aria-current="true"{{end}}
{{define "content"}}
<h1>{{T "Edit school"}}</h1>
<form class="card" method="post" action="/school/{{.School.ID}}/update">
  <label for="name">{{T "Name"}}</label>
  <input id="name" name="Name" value="{{.School.Name}}">
  <label for="address">{{T "Address"}}</label>
  <input id="address" name="Address" value="{{.School.Address}}">
  <label for="domain">{{T "Mail domain"}}</label>
  <input id="domain" name="Domain" value="{{.School.Domain}}">
  <div class="buttons">
    <button type="submit">{{T "Save"}}</button>
    <a class="button secondary" href="/school/1">{{T "Cancel"}}</a>
  </div>
</form>
{{end}}
